#include "PowerHelper/PowerHelperService.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvi::powerhelper {

namespace {

Reply refused(const QString& message) { return Reply{false, message}; }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

PowerHelperService::PowerHelperService(ServiceDependencies dependencies, ServiceLimits limits, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_limits(limits)
{
    m_monitor.setInterval(m_limits.pollIntervalMs);
    connect(&m_monitor, &QTimer::timeout, this, &PowerHelperService::checkSessions);
}

PowerHelperService::~PowerHelperService() { m_deps.sleep.release(); }

QStringList PowerHelperService::sessionIDs(uid_t uid) const
{
    QStringList ids;
    for (const Session& session : m_sessions) {
        if (session.uid == uid)
            ids.append(session.sessionID);
    }
    return ids;
}

std::variant<PowerHelperService::Caller, QString> PowerHelperService::admit(
    const PeerCredentials& peer, const Request& request)
{
    if (m_deps.accounts.isSystemAccount(peer.uid))
        return QStringLiteral("system accounts are not served");
    const std::optional<Account> account = m_deps.accounts.account(peer.uid);
    if (!account || !m_deps.accounts.isAllowed(*account))
        return QStringLiteral("caller is not allowed to use the power helper");
    if (!isValidSessionID(request.sessionID))
        return QStringLiteral("invalid session id");
    const std::optional<MarkerLocation> marker = markerLocation(request.markerPath, account->home);
    if (!marker)
        return QStringLiteral("invalid marker path");
    return Caller{*account, *marker};
}

Reply PowerHelperService::handle(const PeerCredentials& peer, const Request& request)
{
    const auto admitted = admit(peer, request);
    if (const QString* refusal = std::get_if<QString>(&admitted))
        return refused(*refusal);
    const Caller& caller = std::get<Caller>(admitted);
    if (request.operation == QLatin1String(OperationStart))
        return start(peer, caller, request);
    return stop(peer, caller, request);
}

Reply PowerHelperService::start(const PeerCredentials& peer, const Caller& caller, const Request& request)
{
    const auto pid = static_cast<pid_t>(request.processID);
    const std::optional<ProcessIdentity> target = m_deps.processes.inspect(pid);
    if (!target)
        return refused(QStringLiteral("target process is not running"));
    if (target->uid != peer.uid)
        return refused(QStringLiteral("target process belongs to another user"));

    const auto same
        = [&](const Session& session) { return session.uid == peer.uid && session.sessionID == request.sessionID; };
    const bool restart = std::any_of(m_sessions.begin(), m_sessions.end(), same);
    if (!restart && sessionIDs(peer.uid).size() >= m_limits.sessionsPerUser)
        return refused(QStringLiteral("too many sessions"));

    const int written = writeMarker(peer, caller.account, caller.marker, request.sessionID);
    if (written != 0)
        return refused(QStringLiteral("could not write the marker file: ") + errnoText(written));

    if (!m_deps.sleep.isHeld()) {
        QString error;
        if (!m_deps.sleep.acquire(&error)) {
            // Nothing of this start may stay: the marker goes back to what
            // the user's other sessions need.
            settleMarker(peer, caller.account, caller.marker, request.sessionID);
            return refused(error.isEmpty() ? QStringLiteral("could not block sleep") : error);
        }
    }

    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(), same), m_sessions.end());
    m_sessions.push_back(
        Session{peer.uid, request.sessionID, pid, target->startTime, peer, caller.account, caller.marker});
    if (!m_monitor.isActive())
        m_monitor.start();
    emit sessionsChanged();
    return Reply{true, {}};
}

Reply PowerHelperService::stop(const PeerCredentials& peer, const Caller& caller, const Request& request)
{
    const QString error = endSession(peer, caller.account, caller.marker, request.sessionID);
    if (!error.isEmpty())
        return refused(error);
    return Reply{true, {}};
}

QString PowerHelperService::endSession(
    const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID)
{
    const auto before = m_sessions.size();
    m_sessions.erase(
        std::remove_if(m_sessions.begin(), m_sessions.end(),
            [&](const Session& session) { return session.uid == peer.uid && session.sessionID == sessionID; }),
        m_sessions.end());
    // The block goes before the marker: a block without our marker reads as
    // somebody else's.
    settleSleepBlock();
    const QString error = settleMarker(peer, account, marker, sessionID);
    if (m_sessions.size() != before)
        emit sessionsChanged();
    return error;
}

QString PowerHelperService::settleMarker(
    const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID)
{
    if (const Session* newest = newestSession(peer.uid)) {
        const int written = writeMarker(newest->peer, newest->account, newest->marker, newest->sessionID);
        return written == 0 ? QString() : QStringLiteral("could not write the marker file: ") + errnoText(written);
    }
    const QByteArray expected = sessionID.toUtf8();
    const MarkerLocation location = marker;
    const int removed = m_deps.files.run(
        peer, account,
        [&location, &expected](char*, size_t, size_t*) {
            return markerio::removeIfNames(location, expected.constData(), static_cast<size_t>(expected.size()));
        },
        nullptr);
    // A marker that is missing or names another session is left as it is.
    if (removed == 0 || removed == ENOENT || removed == ESRCH)
        return {};
    return QStringLiteral("could not remove the marker file: ") + errnoText(removed);
}

int PowerHelperService::writeMarker(
    const PeerCredentials& peer, const Account& account, const MarkerLocation& marker, const QString& sessionID)
{
    const QByteArray content = sessionID.toUtf8();
    const QByteArray temporaryName = QByteArrayLiteral(".") + QByteArray(MarkerFileName) + '.'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + '.'
        + QByteArray::number(++m_temporaryCounter);
    return m_deps.files.run(
        peer, account,
        [&marker, &content, &temporaryName](char*, size_t, size_t*) {
            return markerio::write(
                marker, content.constData(), static_cast<size_t>(content.size()), temporaryName.constData());
        },
        nullptr);
}

const PowerHelperService::Session* PowerHelperService::newestSession(uid_t uid) const
{
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        if (it->uid == uid)
            return &*it;
    }
    return nullptr;
}

void PowerHelperService::settleSleepBlock()
{
    if (!m_sessions.empty())
        return;
    m_deps.sleep.release();
    m_monitor.stop();
}

void PowerHelperService::checkSessions()
{
    std::vector<Session> ended;
    for (const Session& session : m_sessions) {
        const std::optional<ProcessIdentity> now = m_deps.processes.inspect(session.pid);
        if (!now || now->startTime != session.startTime || now->uid != session.uid)
            ended.push_back(session);
    }
    // Errors of an end found by the monitor have nobody to go to.
    for (const Session& session : ended)
        endSession(session.peer, session.account, session.marker, session.sessionID);
}

} // namespace sorvi::powerhelper
