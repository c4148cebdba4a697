#pragma once

#include "PowerHelper/HelperSeams.h"

#include <vector>

namespace sorvi::powerhelper {

// SO_PEERCRED of a connected Unix socket.
class KernelPeerCredentials final : public PeerCredentialSource
{
public:
    std::optional<PeerCredentials> credentials(int socketDescriptor) override;
};

// The password and group databases. Accounts below UID_MIN or above UID_MAX
// of login.defs (1000 and 60000 when unset) are system accounts; an account
// is allowed when it belongs to allowedGroup.
class SystemAccountDirectory final : public AccountDirectory
{
public:
    explicit SystemAccountDirectory(QString allowedGroup, QString loginDefsPath = QStringLiteral("/etc/login.defs"));
    std::optional<Account> account(uid_t uid) override;
    bool isSystemAccount(uid_t uid) override;
    bool isAllowed(const Account& account) override;

    uid_t minimumUid() const { return m_uidMin; }
    uid_t maximumUid() const { return m_uidMax; }

private:
    QString m_allowedGroup;
    uid_t m_uidMin = 1000;
    uid_t m_uidMax = 60000;
};

// /proc/<pid>/stat (start time in clock ticks since boot, state) and
// /proc/<pid>/status (real user ID).
class ProcProcessInspector final : public ProcessInspector
{
public:
    explicit ProcProcessInspector(QString procRoot = QStringLiteral("/proc"));
    std::optional<ProcessIdentity> inspect(pid_t pid) override;

private:
    QString m_procRoot;
};

// Runs the work in a forked child that has taken the peer's user, group and
// supplementary groups (when the daemon runs as root) or that already is the
// peer (same user); any other case is refused with EPERM. A child that takes
// longer than the limit is killed and gives ETIMEDOUT; one that does not end
// soon after is left to be reaped by a later run, never waited for. Killing
// a child that took the peer's identity needs CAP_KILL.
class PrivilegeDroppingFileRunner final : public PeerFileRunner
{
public:
    explicit PrivilegeDroppingFileRunner(int timeoutMs = 3000);
    int run(const PeerCredentials& peer, const Account& account, const Work& work, std::string* output) override;

private:
    int m_timeoutMs;
    std::vector<pid_t> m_unreaped;
};

// Runs the work in the daemon's own process and name: the daemon's test mode,
// where it serves only its own user.
class InProcessFileRunner final : public PeerFileRunner
{
public:
    int run(const PeerCredentials& peer, const Account& account, const Work& work, std::string* output) override;
};

} // namespace sorvi::powerhelper
