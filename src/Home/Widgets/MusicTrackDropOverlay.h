#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace sorvi {

// What the window shows while tracks are dragged over it: an accent wash
// with a rounded frame and a card at the top saying what a drop does. It
// takes no mouse or drag events, so drags reach the drop target below.
class MusicTrackDropOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int FadeMs = 150;

    explicit MusicTrackDropOverlay(QWidget* parent = nullptr);

    // Fades in or out (at once with reduce motion); hidden when faded out.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    QWidget* card() const { return m_card; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    QWidget* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPointer<QPropertyAnimation> m_fade;
    bool m_shown = false;
};

} // namespace sorvi
