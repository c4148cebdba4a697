#pragma once

#include "Home/Visuals/ArtworkProvider.h"
#include "Home/Visuals/VinylAppearance.h"

#include <QColor>
#include <QImage>
#include <QUuid>

#include <optional>

namespace sorvi {

// What the stage shows for one item.
struct ArtworkPresentationFrame
{
    QImage image;
    std::optional<ArtworkItem> item;
    QColor accent;
};

// The stage's artwork: the frame shown, the one fading out, and the IDs that
// make late answers harmless. Every load request gets a new request ID, so
// an answer for an older request or another item is dropped; every accepted
// change gets a new transition ID, so only the latest crossfade may end.
struct ArtworkPresentationState
{
    ArtworkPresentationFrame current;
    std::optional<ArtworkPresentationFrame> previous;
    QUuid transitionID;
    QUuid requestID;
    std::optional<ArtworkItem> requestedItem;

    static ArtworkPresentationState initial();

    // Starts a load for item; answers must carry the returned ID.
    QUuid beginRequest(const std::optional<ArtworkItem>& item);
    // Accepts an answer of the latest request. A null image is accepted
    // only for an item without URL (or no item): a failed download keeps
    // the frame. With animated, a changed image keeps the old frame as
    // previous for a crossfade. Returns whether the state changed.
    bool apply(
        const QImage& image, const std::optional<ArtworkItem>& item, const QUuid& answeredRequestID, bool animated);
    // Ends the crossfade of the given change; a stale ID changes nothing.
    bool finishTransition(const QUuid& id);
};

// The stage's proportions, all from its side W.
struct VinylStageGeometry
{
    static constexpr double captionGap = 18;

    double side = 0;
    double area = 0; // a = 0.62 W
    double discDiameter = 0; // D = 0.73408 W
    double cardSide = 0; // 0.4092 W, classic only
    double discOffset = 0; // record moved right behind the card: 0.124 W classic, 0 colorful
    double discTop = 0; // the record's top edge
    double captionTopPadding = 0; // the caption starts 18 below the record
    double captionMaxWidth = 0;

    static VinylStageGeometry forSide(double side, VinylAppearance appearance);
    // From the record's top to the caption's bottom; 0 before the stage has
    // a size.
    static double blockHeight(double stageSide, double captionHeight);
};

} // namespace sorvi
