#pragma once

#include "Sharing/RunSharePoster.h"

#include <QImage>
#include <QWidget>

namespace sorvi {

// The poster drawn at a scale of its 540 x 720 points, through the same
// painting as the export; redrawn only when the poster or the scale change.
class RunSharePosterView : public QWidget
{
    Q_OBJECT

public:
    explicit RunSharePosterView(qreal posterScale = 0.5, QWidget* parent = nullptr);

    void setPoster(const RunSharePoster& poster);
    const RunSharePoster& poster() const { return m_poster; }
    qreal posterScale() const { return m_scale; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RunSharePoster m_poster;
    qreal m_scale;
    QImage m_cache;
};

} // namespace sorvi
