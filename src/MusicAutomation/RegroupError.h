#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace sorvi {

// The error of album regrouping, also used by the script runner's refusals.
class RegroupError : public std::exception
{
public:
    enum class Kind { Message, Busy };

    static RegroupError message(QString text) { return {Kind::Message, std::move(text)}; }
    static RegroupError busy();

    Kind kind() const { return m_kind; }
    // The carried text; for busy the localised "Music is being updated" text.
    const QString& errorDescription() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    RegroupError(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_what(m_text.toUtf8())
    { }

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

// The user-readable description of any error the Music automation passes
// on: the carried text of its own errors, the description of a DomainError,
// what() of anything else.
QString errorDescription(const std::exception& error);
QString errorDescription(std::exception_ptr error);

} // namespace sorvi
