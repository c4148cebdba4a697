#include "platform/SystemLocale.h"

#include <QLocale>
#include <QMutex>

namespace sorvi::platform {
namespace {
QMutex mutex;
std::optional<QStringList> overrideLanguages;
} // namespace

QStringList preferredLanguages()
{
    {
        QMutexLocker lock(&mutex);
        if (overrideLanguages)
            return *overrideLanguages;
    }
    return QLocale::system().uiLanguages();
}

void setPreferredLanguagesOverride(std::optional<QStringList> languages)
{
    QMutexLocker lock(&mutex);
    overrideLanguages = std::move(languages);
}

} // namespace sorvi::platform
