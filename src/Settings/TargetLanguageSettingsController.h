#pragma once

#include "Common/RunOptionValues.h"
#include "Settings/SettingsSectionController.h"

#include <QList>
#include <QString>

namespace sorvi {

// One target-language switch of the settings window.
struct TargetLanguageToggle
{
    const char* labelKey;
    const char* key;
};

// The target languages, the Han-family mode, the Han fallback conversion
// and the forced target region with its one-time confirmation. Lives as long
// as the settings window. Main thread.
class TargetLanguageSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    explicit TargetLanguageSettingsController(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // The nine switches, in order.
    static const QList<TargetLanguageToggle>& toggles();
    bool isOn(const char* key) const;
    void setOn(const char* key, bool on);
    // The switches and the fallback conversion are fixed while a region is forced.
    bool languageTogglesEnabled() const { return !forceTargetRegionEnabled(); }

    // Shown while the Han family is chosen and no region is forced.
    bool showsHanFamilyMode() const;
    QString hanFamilyMode() const;
    void setHanFamilyMode(const QString& raw);
    // The note under the picker; empty for the smart mode or an unknown value.
    QString hanFamilyModeSummaryKey() const;
    // "han_family_mode_cn_first_title" and the like.
    static QString hanFamilyModeTitleKey(HanFamilyMode mode);

    bool hanFallbackScriptConversion() const;
    void setHanFallbackScriptConversion(bool on);

    bool forceTargetRegionEnabled() const;
    // The first switch-on asks; later ones do not.
    void setForceTargetRegionEnabled(bool on);
    bool showForceTargetRegionConfirm() const { return m_showForceTargetRegionConfirm; }
    void confirmForceTargetRegion();
    void cancelForceTargetRegion();

    // The stored code trimmed and lower-cased when it is a target code, else "jp".
    QString normalizedForceTargetRegionCode() const;
    void setForceTargetRegionCode(const QString& code);

    // Run each time the Han-family section is shown.
    void normalizeLanguageSettings();

signals:
    void alertsChanged();

protected:
    void watchedKeyChanged(const QString& key) override;

private:
    bool m_showForceTargetRegionConfirm = false;
};

} // namespace sorvi
