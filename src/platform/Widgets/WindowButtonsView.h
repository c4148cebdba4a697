#pragma once

#include <QAbstractButton>
#include <QMap>
#include <QPointer>
#include <QWidget>

namespace sorvi::platform {

enum class WindowButtonType { close, miniaturise, zoom };

// One round window button drawn in the desktop's usual traffic-light colours.
class WindowButton : public QAbstractButton
{
    Q_OBJECT

public:
    WindowButton(WindowButtonType type, QWidget* parent);
    WindowButtonType type() const { return m_type; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    WindowButtonType m_type;
    bool m_hovered = false;
};

// The strip along the top of a frameless window: the close, minimise and zoom
// buttons, and a drag area 44 points high. Clicks below the strip reach the
// window's content because the view covers only the strip.
class WindowButtonsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kStripHeight = 44;

    explicit WindowButtonsView(QWidget* owner);

    WindowButton* button(WindowButtonType type) const { return m_buttons.value(type); }
    // Places the buttons: 20 points from the left, 16 from the top, 6 apart.
    void layoutButtons();

    // The zoom button of the home window enters full screen; with Alt held,
    // and on every other window, it maximises.
    void closeWindow();
    void minimizeWindow();
    void zoomWindow(Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_owner;
    QMap<WindowButtonType, WindowButton*> m_buttons;
};

} // namespace sorvi::platform
