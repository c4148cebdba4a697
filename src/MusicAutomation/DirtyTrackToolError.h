#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace sorvi {

// The error of a Music app script run; its description is the carried
// message unchanged.
class DirtyTrackToolError : public std::exception
{
public:
    enum class Kind { ScriptFailure, InvalidOutput, Timeout };

    static DirtyTrackToolError scriptFailure(QString message) { return {Kind::ScriptFailure, std::move(message)}; }
    static DirtyTrackToolError invalidOutput(QString message) { return {Kind::InvalidOutput, std::move(message)}; }
    static DirtyTrackToolError timeout(QString message) { return {Kind::Timeout, std::move(message)}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString localizedDescription() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    DirtyTrackToolError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_what(m_message.toUtf8())
    { }

    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

} // namespace sorvi
