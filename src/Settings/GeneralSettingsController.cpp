#include "Settings/GeneralSettingsController.h"

#include "Common/SettingDefaults.h"

#include <QTimer>

namespace sorvi {
namespace {

namespace K = SettingKey;

const QString Always = QStringLiteral("always");

} // namespace

GeneralSettingsController::GeneralSettingsController(platform::UserDefaults& defaults, Hooks hooks, QObject* parent)
    : SettingsSectionController(defaults,
        settingKeySet(
            {K::vinylAppearance, K::headerEmblemAppearance, K::languageCode, K::menuBarMode, K::hideDockIcon}),
        parent)
    , m_hooks(std::move(hooks))
{ }

const QStringList& GeneralSettingsController::vinylAppearances()
{
    static const QStringList values{QStringLiteral("classic"), QStringLiteral("colorful")};
    return values;
}

const QStringList& GeneralSettingsController::headerEmblemAppearances()
{
    static const QStringList values{QStringLiteral("resonance"), QStringLiteral("vinyl")};
    return values;
}

const QStringList& GeneralSettingsController::menuBarModes()
{
    static const QStringList values{Always, QStringLiteral("never"), QStringLiteral("running")};
    return values;
}

QString GeneralSettingsController::vinylAppearance() const { return stringSetting(K::vinylAppearance); }

void GeneralSettingsController::setVinylAppearance(const QString& raw)
{
    if (raw != vinylAppearance())
        writeSetting(K::vinylAppearance, raw);
}

QString GeneralSettingsController::headerEmblemAppearance() const { return stringSetting(K::headerEmblemAppearance); }

void GeneralSettingsController::setHeaderEmblemAppearance(const QString& raw)
{
    if (raw != headerEmblemAppearance())
        writeSetting(K::headerEmblemAppearance, raw);
}

QString GeneralSettingsController::languageCode() const { return stringSetting(K::languageCode); }

void GeneralSettingsController::setLanguageCode(const QString& code)
{
    if (code != languageCode())
        writeSetting(K::languageCode, code);
}

QString GeneralSettingsController::menuBarMode() const { return stringSetting(K::menuBarMode); }

bool GeneralSettingsController::hideDockIcon() const { return boolSetting(K::hideDockIcon); }

void GeneralSettingsController::setMenuBarMode(const QString& mode)
{
    if (mode == menuBarMode())
        return;
    if (!hideDockIcon() || mode == Always) {
        writeSetting(K::menuBarMode, mode);
        return;
    }
    m_pendingMenuBarMode = mode;
    m_pendingHideDockIcon = false;
    m_showHideAllEntryPointsConfirm = true;
    emit alertsChanged();
}

void GeneralSettingsController::setHideDockIcon(bool hide)
{
    if (hide && !hideDockIcon() && !trayAvailable()) {
        refuseHidingForMissingTray();
        return;
    }
    if (hide && !hideDockIcon() && menuBarMode() != Always) {
        m_pendingMenuBarMode.reset();
        m_pendingHideDockIcon = true;
        m_showHideAllEntryPointsConfirm = true;
        emit alertsChanged();
        return;
    }
    if (hide != hideDockIcon())
        writeSetting(K::hideDockIcon, hide);
}

bool GeneralSettingsController::showsDocklessNote() const { return hideDockIcon() && menuBarMode() != Always; }

QString GeneralSettingsController::hideAllEntryPointsMessageKey() const
{
    const QString mode = m_pendingMenuBarMode.value_or(menuBarMode());
    return mode == QLatin1String("running") ? QStringLiteral("alert_hide_menu_bar_dockless_running_message")
                                            : QStringLiteral("alert_hide_menu_bar_dockless_message");
}

void GeneralSettingsController::confirmHideAllEntryPoints()
{
    const std::optional<QString> mode = m_pendingMenuBarMode;
    const bool hide = m_pendingHideDockIcon;
    m_pendingMenuBarMode.reset();
    m_pendingHideDockIcon = false;
    m_showHideAllEntryPointsConfirm = false;
    emit alertsChanged();
    if (mode)
        writeSetting(K::menuBarMode, *mode);
    if (hide) {
        // The tray may have gone while the alert was up.
        if (!trayAvailable()) {
            refuseHidingForMissingTray();
            return;
        }
        writeSetting(K::hideDockIcon, true);
    }
}

void GeneralSettingsController::cancelHideAllEntryPoints()
{
    m_pendingMenuBarMode.reset();
    m_pendingHideDockIcon = false;
    m_showHideAllEntryPointsConfirm = false;
    emit alertsChanged();
}

void GeneralSettingsController::dismissNoSystemTrayAlert()
{
    if (!m_showNoSystemTrayAlert)
        return;
    m_showNoSystemTrayAlert = false;
    emit alertsChanged();
}

bool GeneralSettingsController::trayAvailable() const
{
    return !m_hooks.systemTrayAvailable || m_hooks.systemTrayAvailable();
}

void GeneralSettingsController::refuseHidingForMissingTray()
{
    m_showNoSystemTrayAlert = true;
    emit alertsChanged();
}

void GeneralSettingsController::watchedKeyChanged(const QString& key)
{
    if (key == QLatin1String(K::menuBarMode)) {
        if (m_hooks.applyMenuBarMode) {
            // Applied in a later turn of the event loop.
            QTimer::singleShot(0, this, [this, mode = menuBarMode()] { m_hooks.applyMenuBarMode(mode); });
        }
    } else if (key == QLatin1String(K::hideDockIcon)) {
        if (m_hooks.syncDocklessStatusItem)
            m_hooks.syncDocklessStatusItem();
    }
}

} // namespace sorvi
