#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace sorvi {

// The application's side of the power helper: it checks that the helper's
// socket is installed and usable, starts and stops closed-lid sleep sessions
// over a fresh connection per call with a time limit, and reads the user's
// marker file. No state between calls. Start and stop block their thread:
// never call them on the GUI thread.
class SorviPowerHelperClient
{
public:
    class HelperError : public std::exception
    {
    public:
        enum class Kind { installFailed, unavailable, approvalRequired, timeout, notInstalled };

        static HelperError installFailed(QString message) { return {Kind::installFailed, std::move(message)}; }
        // Its units are not on this computer: registering cannot help.
        static HelperError notInstalled() { return {Kind::notInstalled, {}}; }
        static HelperError unavailable(QString message) { return {Kind::unavailable, std::move(message)}; }
        static HelperError approvalRequired() { return {Kind::approvalRequired, {}}; }
        static HelperError timeout() { return {Kind::timeout, {}}; }

        Kind kind() const { return m_kind; }
        const QString& message() const { return m_message; }
        // The text callers log or show, in the UI language.
        QString localizedDescription() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        HelperError(Kind kind, QString message);
        Kind m_kind;
        QString m_message;
        QByteArray m_what;
    };

    static constexpr int TimeLimitMs = 10000;

    // The user's marker: the application data folder's
    // Sorvi/closed-lid-sleep.session.
    static QString markerURL();
    // The marker's content trimmed; nullopt when unreadable or empty.
    static std::optional<QString> readMarkerSessionID();

    // Where the helper listens; tests point it elsewhere (nullopt restores).
    static QString socketPath();
    static void setSocketPathOverride(const std::optional<QString>& path);

    // What this account finds at the helper's socket.
    enum class SocketState { missing, notSocket, noAccess, usable };
    static SocketState socketState(const QString& path);

    // True when the helper is installed but this account may not use it yet
    // (not in the helper's group); throws installFailed when the helper is
    // not installed.
    static bool checkPowerHelperAccess();

    // Starts a session bound to the process; returns only when the helper
    // answered with success. Throws HelperError.
    static void startClosedLidSleepSession(qint32 processID, const QString& sessionID);

    static void startSessionOverSocket(
        qint32 processID, const QString& sessionID, const QString& markerPath, int timeoutMs);
    static void stopSessionOverSocket(const QString& sessionID, const QString& markerPath, int timeoutMs);
};

// Stops a session with the user's marker path and the usual time limit;
// every error is dropped.
void stopClosedLidSleepSessionViaHelper(const QString& sessionID);

} // namespace sorvi
