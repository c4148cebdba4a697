#pragma once

#include "PowerHelper/HelperSeams.h"
#include "PowerHelper/MarkerFile.h"
#include "PowerHelper/PowerHelperProtocol.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <variant>
#include <vector>

namespace sorvi::powerhelper {

struct ServiceDependencies
{
    AccountDirectory& accounts;
    ProcessInspector& processes;
    SleepControl& sleep;
    PeerFileRunner& files;
};

struct ServiceLimits
{
    int sessionsPerUser = 8;
    // How often the monitor loop checks the watched processes.
    int pollIntervalMs = 1000;
};

// The daemon's sessions. A session is keyed by the caller's user ID and its
// session ID, bound to one process (ID and start time) of that user, and
// kept in memory only. The sleep block is held while any session is active;
// each user's marker names that user's newest active session. Single
// threaded: requests and the monitor loop run on the owning thread.
class PowerHelperService : public QObject
{
    Q_OBJECT

public:
    PowerHelperService(ServiceDependencies dependencies, ServiceLimits limits = {}, QObject* parent = nullptr);
    ~PowerHelperService() override;

    // The caller is who the kernel says it is; the request says only what it
    // wants.
    Reply handle(const PeerCredentials& peer, const Request& request);

    // One pass of the monitor loop: ends every session whose process has
    // gone or whose ID now belongs to another process.
    void checkSessions();

    int activeSessionCount() const { return static_cast<int>(m_sessions.size()); }
    // The session IDs of a user in the order of their starts.
    QStringList sessionIDs(uid_t uid) const;
    bool isMonitoring() const { return m_monitor.isActive(); }

signals:
    void sessionsChanged();

private:
    struct Session
    {
        uid_t uid = 0;
        QString sessionID;
        pid_t pid = 0;
        quint64 startTime = 0;
        PeerCredentials peer;
        Account account;
        MarkerLocation marker;
    };

    struct Caller
    {
        Account account;
        MarkerLocation marker;
    };

    // The account and marker of a valid request, or the refusal text.
    std::variant<Caller, QString> admit(const PeerCredentials& peer, const Request& request);
    Reply start(const PeerCredentials& peer, const Caller& caller, const Request& request);
    Reply stop(const PeerCredentials& peer, const Caller& caller, const Request& request);
    // Removes the session (when listed), then puts the user's marker and the
    // sleep block in line with what remains. Empty, or the failure's text.
    QString endSession(
        const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID);
    // The user's marker as it must be now: the newest remaining session, or
    // removed when it names sessionID and nothing remains.
    QString settleMarker(
        const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID);
    int writeMarker(
        const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID);
    const Session* newestSession(uid_t uid) const;
    void settleSleepBlock();

    ServiceDependencies m_deps;
    ServiceLimits m_limits;
    std::vector<Session> m_sessions;
    QTimer m_monitor;
    quint64 m_temporaryCounter = 0;
};

} // namespace sorvi::powerhelper
