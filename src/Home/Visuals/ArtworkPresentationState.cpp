/*
 * Decides whether a loaded artwork may replace the frame on the stage, and works out the stage's
 * sizes. A load begins with a request ID, its answer is checked against that ID and the item, and
 * the transition ID of an accepted change later releases the old frame.
 */
#include "Home/Visuals/ArtworkPresentationState.h"

#include "Home/Visuals/VinylTexture.h"

#include <algorithm>

namespace sorvi {
ArtworkPresentationState ArtworkPresentationState::initial()
{
    ArtworkPresentationState state;
    state.current.accent = defaultVinylAccent();
    state.transitionID = QUuid::createUuid();
    state.requestID = QUuid::createUuid();
    return state;
}

QUuid ArtworkPresentationState::beginRequest(const std::optional<ArtworkItem>& item)
{
    requestID = QUuid::createUuid();
    requestedItem = item;
    return requestID;
}

bool ArtworkPresentationState::apply(
    const QImage& image, const std::optional<ArtworkItem>& item, const QUuid& answeredRequestID, bool animated)
{
    if (answeredRequestID != requestID || item != requestedItem)
        return false;
    if (image.isNull() && !artworkURL(item).isEmpty())
        return false;
    // Only two real images with different URLs crossfade; a new caption for the same URL swaps at
    // once. The old frame must be saved before current is overwritten below.
    if (animated && !image.isNull() && !current.image.isNull() && artworkURL(current.item) != artworkURL(item))
        previous = current;
    else
        previous.reset();
    current = {image, item, vinylAccentColor(image)};
    transitionID = QUuid::createUuid();
    return true;
}

bool ArtworkPresentationState::finishTransition(const QUuid& id)
{
    if (id != transitionID || !previous)
        return false;
    previous.reset();
    return true;
}

VinylStageGeometry VinylStageGeometry::forSide(double side, VinylAppearance appearance)
{
    VinylStageGeometry g;
    g.side = std::max(side, 0.0);
    g.area = 0.62 * g.side;
    g.discDiameter = 0.74 * g.area * 1.6;
    g.cardSide = 0.55 * g.area * 1.2;
    g.discOffset = appearance == VinylAppearance::classic ? 0.2 * g.area : 0;
    g.discTop = (g.side - g.discDiameter) / 2;
    // Negative padding lifts the caption into the space under the record: side 500 gives disc
    // 367.04 and padding 18 - 66.48 = -48.48.
    g.captionTopPadding = captionGap - (g.side - g.discDiameter) / 2;
    g.captionMaxWidth = std::max(g.discDiameter, 120.0);
    return g;
}

double VinylStageGeometry::blockHeight(double stageSide, double captionHeight)
{
    // Written this way the test also catches NaN.
    if (!(stageSide > 0))
        return 0;
    return forSide(stageSide, VinylAppearance::classic).discDiameter + captionGap + captionHeight;
}

} // namespace sorvi
