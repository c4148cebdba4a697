#pragma once

#include "platform/Widgets/ChromeWindow.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QTimer;

namespace sorvi {

// The scopes whose windows get the custom frame without asking.
bool isKnownWindowScope(const std::optional<QString>& scope);

// Sets the window's frame: the custom rounded frame when the window
// qualifies (a known scope or customFrame), is not a sheet and the window
// system can draw it; the plain titled frame otherwise. Idempotent.
void applyWindowChrome(platform::ChromeWindow* window, const std::optional<QString>& scope, bool customFrame);
// Re-places the window buttons of a custom frame.
void layoutTrafficLightButtons(platform::ChromeWindow* window);

// A window's frame moved into a screen's available area; a frame larger than
// the area keeps its size and its top-left corner (the title bar) inside.
QRect frameInsideArea(const QRect& frame, const QRect& area);

// Keeps a window's chrome applied as it is resized, changes state or focus,
// is shown or hidden; gives the window its identifier, clears the initial
// focus once, keeps its frame across launches, opens it inside the screen's
// available area and reports its visibility.
class WindowConfigurator : public QObject
{
    Q_OBJECT

public:
    WindowConfigurator(platform::ChromeWindow* window, std::optional<QString> scope, bool customFrame = false);

    platform::ChromeWindow* window() const { return m_window.data(); }
    std::optional<QString> scope() const { return m_scope; }

    void apply();
    void postVisibility();
    // The visibility report posted for the window now.
    QVariantMap visibilityInfo() const;
    // Puts the window back where and as large as it was last left; a window
    // sized after attaching calls it again.
    void restoreFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void scheduleReapply();
    void saveFrame();
    QString frameKey() const;
    // Centres a window that was never placed; moves any into the area.
    void placeInsideScreen();

    QPointer<platform::ChromeWindow> m_window;
    std::optional<QString> m_scope;
    bool m_customFrame;
    bool m_hasClearedInitialFocus = false;
    bool m_applying = false;
    // Shown, and not yet on screen where the window system put it.
    bool m_placementPending = false;
    QSize m_lastButtonLayoutSize;
    QTimer* m_frameSaveTimer = nullptr;
};

} // namespace sorvi
