#include "Settings/OperationModeSettingsController.h"

#include "Common/ExperienceConsent.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

namespace sorvi {
namespace {
namespace K = SettingKey;
}

OperationModeSettingsController::OperationModeSettingsController(platform::UserDefaults& defaults,
    platform::UserDefaults& consentSuite, std::function<void()> consentDidChange, QObject* parent)
    : SettingsSectionController(defaults, settingKeySet({K::enhancedMode, K::showAdvancedSettings}), parent)
    , m_consentSuite(consentSuite)
    , m_consentDidChange(std::move(consentDidChange))
{
    const QSet<QString> consentKeys
        = settingKeySet({ExperienceConsent::EnrolledKey, ExperienceConsent::DisclosureVersionKey});
    connect(&m_consentSuite, &platform::UserDefaults::valueChanged, this, [this, consentKeys](const QString& key) {
        if (consentKeys.contains(key))
            emit changed();
    });
}

bool OperationModeSettingsController::enhancedMode() const { return boolSetting(K::enhancedMode); }

void OperationModeSettingsController::setOperationMode(bool enhanced)
{
    writeSetting(K::enhancedMode, enhanced);
    if (!enhanced)
        writeSetting(K::applyChanges, false);
}

bool OperationModeSettingsController::showsCredentialRow() const { return boolSetting(K::showAdvancedSettings); }

bool OperationModeSettingsController::experienceConsentEnabled() const
{
    return ExperienceConsent::granted(m_consentSuite);
}

void OperationModeSettingsController::setExperienceConsent(bool enrolled)
{
    ExperienceConsent::record(m_consentSuite, enrolled);
    if (m_consentDidChange)
        m_consentDidChange();
}

} // namespace sorvi
