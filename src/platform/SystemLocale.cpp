#include "platform/SystemLocale.h"

#include <QLocale>
#include <QMutex>

#include <atomic>

namespace sorvi::platform {
namespace {
QMutex mutex;
std::function<QStringList()> overrideSource;
std::atomic<quint64> revision{0};
} // namespace

QStringList preferredLanguages()
{
    {
        QMutexLocker lock(&mutex);
        if (overrideSource)
            return overrideSource();
    }
    return QLocale::system().uiLanguages();
}

void setPreferredLanguagesOverride(std::optional<QStringList> languages)
{
    setPreferredLanguagesSource(
        languages ? std::function<QStringList()>([list = *languages] { return list; }) : nullptr);
}

void setPreferredLanguagesSource(std::function<QStringList()> source)
{
    QMutexLocker lock(&mutex);
    overrideSource = std::move(source);
    ++revision;
}

quint64 preferredLanguagesRevision() { return revision.load(); }

} // namespace sorvi::platform
