#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace sorvi::powerhelper {

// Who is on the other end of a connection, as the kernel reports it.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class PeerCredentialSource
{
public:
    virtual ~PeerCredentialSource() = default;
    // nullopt when the kernel cannot tell.
    virtual std::optional<PeerCredentials> credentials(int socketDescriptor) = 0;
};

struct Account
{
    QString name;
    QString home;
    gid_t primaryGroup = 0;
    // Every group of the account, the primary one included.
    std::vector<gid_t> groups;
};

class AccountDirectory
{
public:
    virtual ~AccountDirectory() = default;
    virtual std::optional<Account> account(uid_t uid) = 0;
    // Root, service accounts and nobody: never served.
    virtual bool isSystemAccount(uid_t uid) = 0;
    // Whether the account may use the helper at all (membership of the
    // socket's group).
    virtual bool isAllowed(const Account& account) = 0;
};

// A running process as the daemon watches it: a process ID is reused, so a
// process is the pair of its ID and its start time.
struct ProcessIdentity
{
    uid_t uid = 0;
    quint64 startTime = 0;
};

class ProcessInspector
{
public:
    virtual ~ProcessInspector() = default;
    // nullopt when there is no such process or it has ended (a zombie).
    virtual std::optional<ProcessIdentity> inspect(pid_t pid) = 0;
};

// The thing that keeps the machine awake with its lid closed. Held while at
// least one session is active.
class SleepControl
{
public:
    virtual ~SleepControl() = default;
    // false, with the reason in error, when the block could not be taken.
    virtual bool acquire(QString* error) = 0;
    virtual void release() = 0;
    virtual bool isHeld() const = 0;
};

// Runs file work in the caller's name. The work receives nothing but what
// was prepared before the call and must stay async-signal-safe (it may run
// in a forked child); it returns 0 or an errno value and may fill output.
class PeerFileRunner
{
public:
    using Work = std::function<int(char* output, size_t outputCapacity, size_t* outputLength)>;
    virtual ~PeerFileRunner() = default;
    // errno-style result of the work; a runner failure (fork, identity
    // switch, time-out) gives its own errno value.
    virtual int run(const PeerCredentials& peer, const Account& account, const Work& work, std::string* output) = 0;
};

} // namespace sorvi::powerhelper
