#pragma once

// The contract between the application and the power helper daemon. Header
// only: the daemon links nothing of the application, and the application's
// client includes this file without linking the daemon.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <optional>

namespace sorvi::powerhelper {

// Where systemd's socket unit listens; the service is started on the first
// connection.
inline constexpr auto DefaultSocketPath = "/run/ink.talvo.sorvimusic.powerhelper.sock";
inline constexpr auto ServiceName = "ink.talvo.sorvimusic.powerhelper";
inline constexpr auto MarkerFileName = "closed-lid-sleep.session";
// Every marker path the daemon accepts ends like this (the folder is the
// user's application data folder).
inline constexpr auto MarkerPathSuffix = "/Sorvi/closed-lid-sleep.session";

// One request or reply is one JSON object on one line; longer lines are
// refused by both sides.
inline constexpr int MaxLineBytes = 4096;

inline constexpr auto OperationStart = "start";
inline constexpr auto OperationStop = "stop";

// A lower-case UUID: 8-4-4-4-12 lower-case hexadecimal digits.
inline bool isValidSessionID(const QString& sessionID)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(sessionID).hasMatch();
}

struct Request
{
    QString operation; // OperationStart or OperationStop
    qint64 processID = 0; // start only: the process whose life bounds the session
    QString sessionID;
    QString markerPath;
};

struct Reply
{
    bool ok = false;
    QString message;
};

inline QByteArray encodeLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

inline QByteArray encodeRequest(const Request& request)
{
    QJsonObject object{{QStringLiteral("operation"), request.operation},
        {QStringLiteral("session_id"), request.sessionID}, {QStringLiteral("marker_path"), request.markerPath}};
    if (request.operation == QLatin1String(OperationStart))
        object.insert(QStringLiteral("process_id"), request.processID);
    return encodeLine(object);
}

inline QByteArray encodeReply(const Reply& reply)
{
    return encodeLine(QJsonObject{{QStringLiteral("ok"), reply.ok}, {QStringLiteral("message"), reply.message}});
}

// Strict: an unknown operation, a missing field or a field of another type
// gives nullopt. Unknown keys are ignored (the daemon takes nothing about the
// caller's identity from a request).
inline std::optional<Request> decodeRequest(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue operation = object.value(QStringLiteral("operation"));
    const QJsonValue sessionID = object.value(QStringLiteral("session_id"));
    const QJsonValue markerPath = object.value(QStringLiteral("marker_path"));
    if (!operation.isString() || !sessionID.isString() || !markerPath.isString())
        return std::nullopt;
    Request request{operation.toString(), 0, sessionID.toString(), markerPath.toString()};
    if (request.operation == QLatin1String(OperationStart)) {
        const QJsonValue processID = object.value(QStringLiteral("process_id"));
        const double number = processID.toDouble(-1);
        // The range comes first: converting a double outside it is undefined.
        if (!processID.isDouble() || !(number >= 1 && number <= 0x7fffffff) || number != std::floor(number))
            return std::nullopt;
        request.processID = static_cast<qint64>(number);
    } else if (request.operation != QLatin1String(OperationStop)) {
        return std::nullopt;
    }
    return request;
}

inline std::optional<Reply> decodeReply(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue ok = document.object().value(QStringLiteral("ok"));
    const QJsonValue message = document.object().value(QStringLiteral("message"));
    if (!ok.isBool() || !message.isString())
        return std::nullopt;
    return Reply{ok.toBool(), message.toString()};
}

} // namespace sorvi::powerhelper
