#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace sorvi {

// The application's single diagnostic log: Logs/app.log in the Application
// Support folder. Messages are stamped, redacted and appended on one serial
// queue; callers never wait and never see an error.
class AppLog
{
public:
    static void write(const QString& message);
    static void diagnostic(const QString& event, const QString& operationId, const QJsonObject& fields = {});

    // Any thread. Line breaks are kept.
    static QString redact(const QString& text);
    // A secret handed to a child (a token in its environment): from now on
    // redacted by its exact value wherever it appears. Any thread.
    static void addSecret(const QString& value);
    static constexpr qsizetype MinimumSecretLength = 8;
    static constexpr qsizetype KnownSecretLimit = 32;
    static QJsonValue redactJSONValue(const QJsonValue& value);

    // Location of app.log; computed once per process, creating Logs/.
    static QString logFileURL();

    // Waits until every message queued so far has been written.
    static void flush();

    static constexpr auto RedactionMark = "<redacted>";
    // Begins every diagnostic event's line; the rest is one JSON object.
    static constexpr auto DiagnosticPrefix = "APP_DIAGNOSTIC|";
};

// Compiles a pattern; nullopt (and the compiler's message in error) when it
// does not compile. Unicode-aware \s, \b and \d, as the log's patterns expect.
std::optional<QRegularExpression> makeRegularExpression(
    const QString& pattern, QRegularExpression::PatternOptions options = {}, QString* error = nullptr);

} // namespace sorvi
