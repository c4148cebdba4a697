/*
 * Presents the target-language switches, the Han-family mode and the forced region as reads and
 * writes of the user defaults; the only state held here is whether the forced-region confirmation
 * is showing. setForceTargetRegionEnabled() either writes the switch or raises that confirmation,
 * which confirmForceTargetRegion() or cancelForceTargetRegion() then closes. Region codes pass
 * through normalizedRegion() before each write. normalizeLanguageSettings() carries the older
 * per-script Chinese switches over into the single Han-family switch.
 */
#include "Settings/TargetLanguageSettingsController.h"

#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "Stores/SortMetadataSettings.h"
#include "platform/UserDefaults.h"

namespace sorvi {
namespace {

namespace K = SettingKey;

const QString DefaultRegion = QStringLiteral("jp");

QString hanFamilyModeKeyName(HanFamilyMode mode)
{
    // The smart mode has a fixed name that does not depend on its raw value. For the others,
    // hyphens become underscores to fit the localization keys: a raw value "cn-first" gives
    // "cn_first", and so "han_family_mode_cn_first_title".
    if (mode == HanFamilyMode::smart)
        return QStringLiteral("smart");
    return rawValue(mode).replace(QLatin1Char('-'), QLatin1Char('_'));
}

// Text that is not a target code, the empty string included if it is not one, becomes "jp".
QString normalizedRegion(const QString& code) { return normalizedTargetCode(code).value_or(DefaultRegion); }

} // namespace

TargetLanguageSettingsController::TargetLanguageSettingsController(platform::UserDefaults& defaults, QObject* parent)
    : SettingsSectionController(defaults,
        settingKeySet({K::fixJapanese, K::fixHanFamily, K::fixKorean, K::fixThai, K::fixEnglishUS, K::fixEnglishGB,
            K::fixGermanDE, K::fixFrenchFR, K::fixSpanishES, K::fixZhHant, K::fixZhHantTW, K::fixZhHans,
            K::hanFamilyMode, K::hanFallbackScriptConversion, K::forceTargetRegionEnabled, K::forceTargetRegionCode}),
        parent)
{ }

const QList<TargetLanguageToggle>& TargetLanguageSettingsController::toggles()
{
    // Each key here is also in the constructor's key set; a new switch belongs in both.
    static const QList<TargetLanguageToggle> list{
        {"toggle_fix_japanese", K::fixJapanese},
        {"toggle_fix_han_family", K::fixHanFamily},
        {"toggle_fix_korean", K::fixKorean},
        {"toggle_fix_thai", K::fixThai},
        {"toggle_fix_english_us", K::fixEnglishUS},
        {"toggle_fix_english_uk", K::fixEnglishGB},
        {"toggle_fix_german", K::fixGermanDE},
        {"toggle_fix_french", K::fixFrenchFR},
        {"toggle_fix_spanish_spain", K::fixSpanishES},
    };
    return list;
}

bool TargetLanguageSettingsController::isOn(const char* key) const { return boolSetting(key); }

void TargetLanguageSettingsController::setOn(const char* key, bool on)
{
    if (on != isOn(key))
        writeSetting(key, on);
}

bool TargetLanguageSettingsController::showsHanFamilyMode() const
{
    // The older switches count as well, because they can still be on until
    // normalizeLanguageSettings() has folded them.
    const bool hanChosen = boolSetting(K::fixHanFamily) || boolSetting(K::fixZhHant) || boolSetting(K::fixZhHantTW)
        || boolSetting(K::fixZhHans);
    return hanChosen && !forceTargetRegionEnabled();
}

QString TargetLanguageSettingsController::hanFamilyMode() const { return stringSetting(K::hanFamilyMode); }

void TargetLanguageSettingsController::setHanFamilyMode(const QString& raw)
{
    if (raw != hanFamilyMode())
        writeSetting(K::hanFamilyMode, raw);
}

QString TargetLanguageSettingsController::hanFamilyModeSummaryKey() const
{
    const auto mode = hanFamilyModeFromRawValue(hanFamilyMode());
    // The empty optional must be tested first, as the second half dereferences it.
    if (!mode || *mode == HanFamilyMode::smart)
        return {};
    return QStringLiteral("han_family_mode_%1_summary").arg(hanFamilyModeKeyName(*mode));
}

QString TargetLanguageSettingsController::hanFamilyModeTitleKey(HanFamilyMode mode)
{
    return QStringLiteral("han_family_mode_%1_title").arg(hanFamilyModeKeyName(mode));
}

bool TargetLanguageSettingsController::hanFallbackScriptConversion() const
{
    return boolSetting(K::hanFallbackScriptConversion);
}

void TargetLanguageSettingsController::setHanFallbackScriptConversion(bool on)
{
    if (on != hanFallbackScriptConversion())
        writeSetting(K::hanFallbackScriptConversion, on);
}

bool TargetLanguageSettingsController::forceTargetRegionEnabled() const
{
    return boolSetting(K::forceTargetRegionEnabled);
}

void TargetLanguageSettingsController::setForceTargetRegionEnabled(bool on)
{
    // Switching off never asks, and it leaves the acknowledgement alone, so the next switch-on
    // goes straight through.
    if (!on) {
        writeSetting(K::forceTargetRegionEnabled, false);
        return;
    }
    if (boolSetting(K::forceTargetRegionConfirmationAcknowledged)) {
        writeSetting(K::forceTargetRegionEnabled, true);
        return;
    }
    // The setting itself is not written yet. It keeps its value until the user confirms, which is
    // why cancelling has nothing to undo.
    m_showForceTargetRegionConfirm = true;
    emit alertsChanged();
}

void TargetLanguageSettingsController::confirmForceTargetRegion()
{
    m_showForceTargetRegionConfirm = false;
    emit alertsChanged();
    writeSetting(K::forceTargetRegionConfirmationAcknowledged, true);
    writeSetting(K::forceTargetRegionEnabled, true);
    // A stored code that cannot be used is replaced now, so that the region being forced is a
    // valid one.
    writeSetting(K::forceTargetRegionCode, normalizedForceTargetRegionCode());
}

void TargetLanguageSettingsController::cancelForceTargetRegion()
{
    m_showForceTargetRegionConfirm = false;
    emit alertsChanged();
}

QString TargetLanguageSettingsController::normalizedForceTargetRegionCode() const
{
    // Normalizes only the answer; callers that want the stored code corrected write it back
    // themselves.
    return normalizedRegion(stringSetting(K::forceTargetRegionCode));
}

void TargetLanguageSettingsController::setForceTargetRegionCode(const QString& code)
{
    writeSetting(K::forceTargetRegionCode, normalizedRegion(code));
}

void TargetLanguageSettingsController::normalizeLanguageSettings()
{
    migrateOriginalLanguageSortDefaults(defaults());
    if (!boolSetting(K::experimentalTargetLanguages))
        writeSetting(K::experimentalTargetLanguages, true);
    foldLegacyToggles(defaults(), QString::fromLatin1(K::fixHanFamily), legacyHanToggleKeys());
    // The fold through the bound values, which read the table's defaults
    // where nothing of the bound type is stored.
    const bool anyLegacy = boolSetting(K::fixZhHant) || boolSetting(K::fixZhHantTW) || boolSetting(K::fixZhHans);
    if (anyLegacy) {
        // The family switch goes on before the older ones go off, so the Han choice is not lost
        // between the writes. With only fixZhHant on, the result is fixHanFamily on and all three
        // older switches off; a second run finds none of them on and skips this block.
        if (!boolSetting(K::fixHanFamily))
            writeSetting(K::fixHanFamily, true);
        for (const char* legacy : {K::fixZhHant, K::fixZhHantTW, K::fixZhHans})
            writeSetting(legacy, false);
    }
    // A stored " JP " becomes "jp" here, and an unusable code does too.
    writeSetting(K::forceTargetRegionCode, normalizedForceTargetRegionCode());
}

void TargetLanguageSettingsController::watchedKeyChanged(const QString& key)
{
    // Also covers a switch-on made outside this class. The write goes to a different key, which
    // does not pass this test, so it does not start the step again.
    if (key == QLatin1String(K::forceTargetRegionEnabled) && forceTargetRegionEnabled()) {
        writeSetting(K::forceTargetRegionCode, normalizedForceTargetRegionCode());
    }
}

} // namespace sorvi
