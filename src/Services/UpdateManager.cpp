#include "Services/UpdateManager.h"

#include "platform/BuildInfo.h"

namespace sorvi {
namespace {

QString infoText(const char* key, const char* fallback)
{
    const QString value = platform::infoValue(QString::fromLatin1(key)).toString();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = new UpdateManager();
    return *instance;
}

void UpdateManager::start()
{
    if (m_started)
        return;
    m_started = true;
    emit isStartedChanged(true);
}

QString appShortVersion() { return infoText(platform::InfoKey::ShortVersion, "1.0.0"); }

QString appBuildVersion() { return infoText(platform::InfoKey::Version, "1"); }

} // namespace sorvi
