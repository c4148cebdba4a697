#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace sorvi::test {

QString supportPath(const QString& relative)
{
    QString base = qEnvironmentVariable("SORVI_TEST_SUPPORT_DIR");
    if (base.isEmpty())
        base = QStringLiteral(SORVI_TEST_SUPPORT_SOURCE_DIR);
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void processEvents(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

void emptyFolderKeepingLogs(const QString& folder)
{
    const QDir dir(folder);
    for (const QFileInfo& entry :
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.fileName() == u"Logs")
            continue;
        if (entry.isDir())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start))
{
    platform::setClock(this);
}

FakeClock::~FakeClock() { platform::setClock(nullptr); }

ScopedInfoDictionary::ScopedInfoDictionary(const QVariantMap& dictionary)
{
    platform::setInfoDictionaryOverride(dictionary);
}

ScopedInfoDictionary::~ScopedInfoDictionary() { platform::setInfoDictionaryOverride(std::nullopt); }

QVariantMap ScopedInfoDictionary::withVersion(const QVariant& shortVersion, const QVariant& build)
{
    platform::setInfoDictionaryOverride(std::nullopt);
    QVariantMap dictionary = platform::infoDictionary();
    dictionary.remove(QString::fromLatin1(platform::InfoKey::ShortVersion));
    dictionary.remove(QString::fromLatin1(platform::InfoKey::Version));
    if (shortVersion.isValid())
        dictionary.insert(QString::fromLatin1(platform::InfoKey::ShortVersion), shortVersion);
    if (build.isValid())
        dictionary.insert(QString::fromLatin1(platform::InfoKey::Version), build);
    return dictionary;
}

ScopedUserDefaults::ScopedUserDefaults(const QString& domain)
    : m_domain(domain)
    , m_defaults(std::make_unique<platform::UserDefaults>(domain, m_folder.path()))
{
    platform::UserDefaults::setSharedOverride(m_domain, m_defaults.get());
}

ScopedUserDefaults::~ScopedUserDefaults() { platform::UserDefaults::setSharedOverride(m_domain, nullptr); }

} // namespace sorvi::test
