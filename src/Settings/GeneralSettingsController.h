#pragma once

#include "Settings/SettingsSectionController.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// The general section: the two appearances, the UI language, when the
// menu-bar item shows and whether the taskbar entry is hidden, with the
// alert that asks before the application is left without an entry point
// that is always there. Hiding the taskbar entry leaves the tray icon as the
// way back, so it is refused where the desktop has no system tray.
// Lives as long as the settings window. Main thread.
class GeneralSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    struct Hooks
    {
        // Applies a menu-bar mode (the runner's state is the hook's).
        std::function<void(const QString& mode)> applyMenuBarMode;
        // Installs or removes the dockless status item.
        std::function<void()> syncDocklessStatusItem;
        // Whether the desktop shows tray icons.
        std::function<bool()> systemTrayAvailable;
    };

    GeneralSettingsController(platform::UserDefaults& defaults, Hooks hooks, QObject* parent = nullptr);

    static const QStringList& vinylAppearances();
    static const QStringList& headerEmblemAppearances();
    static const QStringList& menuBarModes();

    QString vinylAppearance() const;
    void setVinylAppearance(const QString& raw);
    QString headerEmblemAppearance() const;
    void setHeaderEmblemAppearance(const QString& raw);
    QString languageCode() const;
    void setLanguageCode(const QString& code);

    QString menuBarMode() const;
    bool hideDockIcon() const;
    // The user's picks; a questioned one waits for the alert.
    void setMenuBarMode(const QString& mode);
    void setHideDockIcon(bool hide);

    // The note under the menu-bar row (and its accessibility hint).
    bool showsDocklessNote() const;

    // The entry-point alert.
    bool showHideAllEntryPointsConfirm() const { return m_showHideAllEntryPointsConfirm; }
    std::optional<QString> pendingMenuBarMode() const { return m_pendingMenuBarMode; }
    bool pendingHideDockIcon() const { return m_pendingHideDockIcon; }
    QString hideAllEntryPointsMessageKey() const;
    void confirmHideAllEntryPoints();
    void cancelHideAllEntryPoints();

    // The alert that tells why the taskbar entry stays without a tray.
    bool showNoSystemTrayAlert() const { return m_showNoSystemTrayAlert; }
    void dismissNoSystemTrayAlert();

signals:
    void alertsChanged();

protected:
    void watchedKeyChanged(const QString& key) override;

private:
    bool trayAvailable() const;
    void refuseHidingForMissingTray();

    Hooks m_hooks;
    bool m_showHideAllEntryPointsConfirm = false;
    std::optional<QString> m_pendingMenuBarMode;
    bool m_pendingHideDockIcon = false;
    bool m_showNoSystemTrayAlert = false;
};

} // namespace sorvi
