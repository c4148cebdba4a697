#pragma once

#include <QPointer>
#include <QWidget>

namespace sorvi {

// Draws a ring in the accent colour around the home window's focused control
// when the keyboard moved the focus there; the window's own controls paint
// no focus of their own. Lies over its parent and takes no clicks.
class HomeFocusRing : public QWidget
{
    Q_OBJECT

public:
    explicit HomeFocusRing(QWidget* parent);
    ~HomeFocusRing() override;

    // The control the ring is around; none while focus came by the mouse or
    // left the window.
    QWidget* target() const { return m_target; }
    // Where the ring is drawn, in the parent's coordinates.
    QRect ringRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* now);

    QPointer<QWidget> m_target;
};

} // namespace sorvi
