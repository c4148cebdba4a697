/*
 * Holds the now-playing state, loads the artwork of the current item and times the crossfades.
 * setItem and appear start loadArtwork, which takes the image from the provider's cache or fetches
 * it; both ways end in applyArtwork. Each load carries a request id and each crossfade a
 * transition id, which go back to the presentation state with the result, and its answer decides
 * whether a change is announced.
 */
#include "Home/Visuals/VinylNowPlayingModel.h"

#include <QPointer>
#include <QTimer>

namespace sorvi {

VinylNowPlayingModel::VinylNowPlayingModel(ArtworkProvider& provider, QObject* parent)
    : QObject(parent)
    , m_provider(provider)
{
    // With this as context the timer does not fire once the model is destroyed. A function given
    // to setDelayedCall may lack that tie, so the callbacks check a QPointer as well.
    m_delayedCall = [this](int ms, std::function<void()> work) { QTimer::singleShot(ms, this, std::move(work)); };
}

void VinylNowPlayingModel::setItem(const std::optional<ArtworkItem>& item)
{
    if (item == m_item)
        return;
    m_item = item;
    loadArtwork();
}

void VinylNowPlayingModel::appear() { loadArtwork(); }

void VinylNowPlayingModel::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit recordChanged();
    // The empty caption reads "loading" during a run.
    if (!m_presentation.current.item)
        emit presentationChanged(false);
}

void VinylNowPlayingModel::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit recordChanged();
}

void VinylNowPlayingModel::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    // isSpinning() depends on this flag, so the record may have to stop or start.
    emit recordChanged();
}

void VinylNowPlayingModel::setAppearance(VinylAppearance appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    emit appearanceChanged();
}

QString VinylNowPlayingModel::emptyCaptionKey() const
{
    return m_running ? QStringLiteral("artwork_loading") : QStringLiteral("gallery_empty");
}

void VinylNowPlayingModel::loadArtwork()
{
    // A copy, so that the callback passes on the item this request was made for even if m_item
    // changes meanwhile.
    const std::optional<ArtworkItem> item = m_item;
    const QUuid requestID = m_presentation.beginRequest(item);
    const QUrl url = artworkURL(item);
    // With nothing to fetch, the request ends at once with a null image.
    if (url.isEmpty()) {
        applyArtwork(QImage(), item, requestID);
        return;
    }
    if (auto cached = m_provider.cachedImage(url)) {
        applyArtwork(*cached, item, requestID);
        return;
    }
    // Becomes null when the model is destroyed, so a late answer does nothing.
    QPointer<VinylNowPlayingModel> self(this);
    m_provider.fetchArtwork(url, [self, item, requestID](const QImage& image) {
        if (self)
            self->applyArtwork(image, item, requestID);
    });
}

void VinylNowPlayingModel::applyArtwork(
    const QImage& image, const std::optional<ArtworkItem>& item, const QUuid& requestID)
{
    const bool animated = m_renderActive && !m_reduceMotion;
    if (!m_presentation.apply(image, item, requestID, animated))
        return;
    const bool crossfade = m_presentation.previous.has_value();
    emit presentationChanged(crossfade);
    if (crossfade) {
        // Copied now because another transition may have begun by the time the delay ends; the id
        // tells finishTransition which one this call belongs to.
        const QUuid transitionID = m_presentation.transitionID;
        QPointer<VinylNowPlayingModel> self(this);
        m_delayedCall(artworkCrossfadeMilliseconds, [self, transitionID] {
            if (self)
                self->finishArtworkTransition(transitionID);
        });
    }
}

void VinylNowPlayingModel::finishArtworkTransition(const QUuid& transitionID)
{
    if (m_presentation.finishTransition(transitionID))
        emit presentationChanged(false);
}

} // namespace sorvi
