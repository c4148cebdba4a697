#pragma once

#include "Home/Visuals/VinylNowPlayingModel.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace sorvi {

class ArtworkCardView;
class CachedDropShadowEffect;
class VinylDiscView;

// The now-playing stage: the record, the artwork card in front of it
// (classic look) and a three-line caption under it. The home window feeds
// the runner's current artwork and run state, lines its side column up with
// discTop() and sizes it by stageBlockHeight().
class VinylNowPlayingView : public QWidget
{
    Q_OBJECT

public:
    explicit VinylNowPlayingView(ArtworkProvider& provider, QWidget* parent = nullptr);

    void setItem(const std::optional<ArtworkItem>& item);
    void setRunning(bool running);
    void setPaused(bool paused);
    void setRenderActive(bool active);

    VinylNowPlayingModel& model() { return *m_model; }
    VinylDiscView* disc() const { return m_disc; }
    ArtworkCardView* card() const { return m_card; }
    // The record's top edge in this view's coordinates.
    double discTop() const;
    // From the record's top to the caption's bottom; 0 before the first
    // layout.
    double stageBlockHeight() const;
    double artworkTransitionProgress() const { return m_progress; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void stageBlockHeightChanged(double height);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double stageSide() const;
    double captionHeight() const;
    void layoutStage();
    void syncRecord();
    void readAppearance();
    void presentationChanged(bool crossfade);
    void paintCaption(QPainter& painter, const QRectF& rect, const ArtworkPresentationFrame& frame, double opacity);

    VinylNowPlayingModel* m_model;
    VinylDiscView* m_disc;
    ArtworkCardView* m_card;
    QVariantAnimation m_crossfade;
    double m_progress = 1;
    double m_publishedBlockHeight = 0;
    bool m_appeared = false;
};

// The artwork card of the classic look: the current image (crossfading from
// the previous one) or a note placeholder, on a rounded translucent card.
class ArtworkCardView : public QWidget
{
    Q_OBJECT

public:
    explicit ArtworkCardView(QWidget* parent = nullptr);
    void setFrames(const ArtworkPresentationFrame& current, const std::optional<ArtworkPresentationFrame>& previous,
        double progress);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A painter of the card as it looks now, which holds copies of all it
    // draws: the shadow's picture may be made on another thread.
    std::function<void(QPainter&)> cardPainter() const;

    CachedDropShadowEffect* m_shadow;
    ArtworkPresentationFrame m_current;
    std::optional<ArtworkPresentationFrame> m_previous;
    double m_progress = 1;
};

} // namespace sorvi
