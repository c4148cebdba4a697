#pragma once

#include "Sharing/RunCompletionMotion.h"
#include "Sharing/RunShareReport.h"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace sorvi {

// The share sheet's left pane: the product's name, a disc on which a ring
// draws itself and a check mark follows, a title, the restored count and a
// short explanation. A watched run plays the confirming animation; the
// history, reduce motion or a host that does not ask show the end at once.
class RunCompletionSummary : public QWidget
{
    Q_OBJECT

public:
    RunCompletionSummary(RunShareReport report, bool animate, QColor accent, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {299, 460}; }

    void setAnimate(bool animate);
    bool shouldAnimate() const;
    RunCompletionMotion::Phase displayPhase() const;
    const RunCompletionMotion& motion() const { return m_motion; }
    // What is drawn now, part way through a change while one eases.
    const CompletionVisuals& shownVisuals() const { return m_shown; }
    // What the current change eases towards.
    const CompletionVisuals& targetVisuals() const { return m_to; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restartMotion();
    void retarget();
    void step();
    void paintCheckArea(QPainter& painter, QPointF centre);

    RunShareReport m_report;
    bool m_animate;
    QColor m_accent;
    bool m_reduceMotion = false;
    bool m_lastShouldAnimate = false;
    RunCompletionMotion m_motion;
    CompletionVisuals m_from;
    CompletionVisuals m_to;
    CompletionVisuals m_shown;
    QElapsedTimer m_clock;
    QTimer m_frames;
};

} // namespace sorvi
