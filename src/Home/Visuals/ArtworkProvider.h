#pragma once

#include "Runner/ArtworkItem.h"

#include <QImage>
#include <QUrl>

#include <functional>
#include <optional>

namespace sorvi {

// Where an item's image comes from; empty when there is no item or it has no
// usable URL.
inline QUrl artworkURL(const std::optional<ArtworkItem>& item) { return item && item->url ? *item->url : QUrl(); }

// Where the visuals get artwork images: the run engine's downloaded images
// and its download. The home window binds it to the runner.
class ArtworkProvider
{
public:
    virtual ~ArtworkProvider() = default;
    // An image already downloaded, without waiting.
    virtual std::optional<QImage> cachedImage(const QUrl& url) const = 0;
    // Starts or joins a download; done runs later on the GUI thread with the
    // image, or a null image when none could be made. It may never run (the
    // engine drops answers that belong to an older run).
    virtual void fetchArtwork(const QUrl& url, std::function<void(const QImage&)> done) = 0;
};

} // namespace sorvi
