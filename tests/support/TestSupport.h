#pragma once

#include "platform/BuildInfo.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <memory>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.toStdString() << '"'; }

namespace sorvi::test {

// The test main builds the application object through this hook; widget
// test binaries link a definition that builds a QApplication.
QCoreApplication* createApplication(int& argc, char** argv);

// tests/support in the source tree (fake runner scripts, stand-in tools).
QString supportPath(const QString& relative = {});

// Runs the event loop until predicate holds or the time is up.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

// Lets queued events (cross-thread signals, posted notifications) arrive.
void processEvents(int milliseconds = 0);

// Removes everything in the folder except its "Logs".
void emptyFolderKeepingLogs(const QString& folder);

class FakeClock final : public platform::Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(8, 5, 9, 42), Qt::UTC));
    ~FakeClock() override;
    QDateTime now() const override { return m_now; }
    void set(QDateTime now) { m_now = std::move(now); }
    void advance(qint64 milliseconds) { m_now = m_now.addMSecs(milliseconds); }

private:
    QDateTime m_now;
};

// Replaces the information dictionary for the scope.
class ScopedInfoDictionary
{
public:
    explicit ScopedInfoDictionary(const QVariantMap& dictionary);
    ~ScopedInfoDictionary();
    // Convenience: the built-in dictionary with the version keys replaced; an
    // invalid QVariant removes the key.
    static QVariantMap withVersion(const QVariant& shortVersion, const QVariant& build);
};

// A fresh standard (or named) defaults domain in a temporary folder, installed
// as the shared instance for the scope.
class ScopedUserDefaults
{
public:
    explicit ScopedUserDefaults(const QString& domain = QString::fromLatin1(platform::UserDefaults::StandardDomain));
    ~ScopedUserDefaults();
    platform::UserDefaults& defaults() { return *m_defaults; }
    platform::UserDefaults* operator->() { return m_defaults.get(); }
    QString folder() const { return m_folder.path(); }

private:
    QString m_domain;
    QTemporaryDir m_folder;
    std::unique_ptr<platform::UserDefaults> m_defaults;
};

} // namespace sorvi::test
