#include "Settings/SettingsSectionController.h"

#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

namespace sorvi {

QSet<QString> settingKeySet(std::initializer_list<const char*> keys)
{
    QSet<QString> result;
    for (const char* key : keys)
        result.insert(QString::fromLatin1(key));
    return result;
}

SettingsSectionController::SettingsSectionController(
    platform::UserDefaults& defaults, QSet<QString> watchedKeys, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_watchedKeys(std::move(watchedKeys))
{
    connect(&m_defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (!m_watchedKeys.contains(key))
            return;
        watchedKeyChanged(key);
        emit changed();
    });
}

bool SettingsSectionController::boolSetting(const char* key) const
{
    return boundBool(m_defaults, QString::fromLatin1(key));
}

QString SettingsSectionController::stringSetting(const char* key) const
{
    return boundString(m_defaults, QString::fromLatin1(key));
}

void SettingsSectionController::writeSetting(const char* key, const QVariant& value)
{
    m_defaults.set(QString::fromLatin1(key), value);
}

} // namespace sorvi
