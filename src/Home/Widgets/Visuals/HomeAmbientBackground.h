#pragma once

#include "Home/Visuals/AmbientBackgroundModel.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace sorvi {

// The home window's background: the blurred artwork of the current track
// under a veil of the window colour, each new artwork fading in over the
// last; a soft accent gradient without artwork; the plain window colour
// with reduce transparency. Placed under all content; a click on it ends
// text editing.
class HomeAmbientBackground : public QWidget
{
    Q_OBJECT

public:
    explicit HomeAmbientBackground(ArtworkProvider& provider, QWidget* parent = nullptr);

    void setItem(const std::optional<ArtworkItem>& item) { m_model->setItem(item); }
    void setRenderActive(bool active) { m_model->setRenderActive(active); }

    AmbientBackgroundModel& model() { return *m_model; }
    double incomingOpacity() const { return m_incomingOpacity; }
    bool isFading() const { return m_fade.state() == QAbstractAnimation::Running; }
    QColor systemAccent() const { return m_accent; }
    // How many times the whole picture has been built.
    int frameRenders() const { return m_frameRenders; }
    // The whole picture as it paints now (device pixels), built if stale.
    const QImage& picture();
    // A widget in front that paints every pixel it shows while it has
    // Qt::WA_OpaquePaintEvent: the picture is not copied there. (Qt leaves
    // out opaque widgets in front only when they are siblings.)
    void addOpaqueCover(QWidget* cover) { m_covers.append(cover); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isDark() const;
    QImage composeWashes(const QSize& size) const;
    QImage composeFrame() const;
    void paintWash(QPainter& painter, const QRectF& rect, const Wash& wash) const;

    AmbientBackgroundModel* m_model;
    QVariantAnimation m_fade;
    QVariantAnimation m_accentFade;
    double m_incomingOpacity = 0;
    QColor m_accent;

    // What the kept picture shows.
    struct FrameKey
    {
        QSize size;
        qreal scale = 0;
        QRgb window = 0;
        QRgb accent = 0;
        bool solid = false;
        Wash base;
        std::optional<Wash> incoming;
        double incomingOpacity = 0;
        bool operator==(const FrameKey&) const = default;
    };
    QList<QPointer<QWidget>> m_covers;
    QImage m_frame;
    FrameKey m_frameKey;
    int m_frameRenders = 0;
};

} // namespace sorvi
