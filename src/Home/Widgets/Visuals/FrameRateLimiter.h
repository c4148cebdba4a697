#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace sorvi {

// Holds a window's repaints to its screen's frame rate: a repaint asked for
// within a frame of the last one is made at the next frame, together with
// everything else asked for meanwhile. The turning record and the run's
// published progress then share frames instead of adding theirs up.
class FrameRateLimiter : public QObject
{
    Q_OBJECT

public:
    // intervalMs 0: one frame of the window's screen.
    explicit FrameRateLimiter(QWidget* window, int intervalMs = 0);

    qint64 frameIntervalNs() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver();

    QPointer<QWidget> m_window;
    int m_intervalMs;
    QElapsedTimer m_sinceFrame;
    QTimer m_deferred;
    bool m_delivering = false;
};

} // namespace sorvi
