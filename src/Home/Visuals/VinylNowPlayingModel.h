#pragma once

#include "Home/Visuals/ArtworkPresentationState.h"
#include "Home/Visuals/DelayedCall.h"
#include "Home/Visuals/VinylAppearance.h"

#include <QObject>

namespace sorvi {

// The now-playing stage's state: the artwork presentation, its loading and
// crossfades, and how the record turns. The home window feeds it the
// runner's current artwork and run state; the stage view draws it.
class VinylNowPlayingModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int artworkCrossfadeMilliseconds = 280;

    explicit VinylNowPlayingModel(ArtworkProvider& provider, QObject* parent = nullptr);

    void setDelayedCall(DelayedCall call) { m_delayedCall = std::move(call); }

    // A changed item starts a new load; the first load happens on appear().
    void setItem(const std::optional<ArtworkItem>& item);
    void appear();
    void setRunning(bool running);
    void setPaused(bool paused);
    // Artwork changes crossfade only while the window is drawn and motion
    // is not reduced.
    void setRenderActive(bool active) { m_renderActive = active; }
    void setReduceMotion(bool reduce);
    void setAppearance(VinylAppearance appearance);

    const std::optional<ArtworkItem>& item() const { return m_item; }
    bool isRunning() const { return m_running; }
    VinylAppearance appearance() const { return m_appearance; }
    const ArtworkPresentationState& presentation() const { return m_presentation; }

    // The record turns during an unpaused run unless motion is reduced; a
    // pause (or reduced motion) holds it, the end of a run settles it.
    bool isSpinning() const { return m_running && !m_paused && !m_reduceMotion; }
    bool settlesOnStop() const { return !m_running; }
    // Localisation key of the caption line without an item.
    QString emptyCaptionKey() const;

    void finishArtworkTransition(const QUuid& transitionID);

signals:
    // The frames changed; crossfade is true when a fade from the previous
    // frame starts now (over artworkCrossfadeMilliseconds).
    void presentationChanged(bool crossfade);
    void recordChanged();
    void appearanceChanged();

private:
    void loadArtwork();
    void applyArtwork(const QImage& image, const std::optional<ArtworkItem>& item, const QUuid& requestID);

    ArtworkProvider& m_provider;
    DelayedCall m_delayedCall;
    std::optional<ArtworkItem> m_item;
    bool m_running = false;
    bool m_paused = false;
    bool m_renderActive = false;
    bool m_reduceMotion = false;
    VinylAppearance m_appearance = VinylAppearance::classic;
    ArtworkPresentationState m_presentation = ArtworkPresentationState::initial();
};

} // namespace sorvi
