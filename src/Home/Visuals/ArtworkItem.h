#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace sorvi {

// One artwork of a run as the visuals need it: where its image comes from
// and the caption. An empty URL means none. Equal when all four fields are.
struct ArtworkItem
{
    QUrl url;
    QString title;
    QString artist;
    QString album;

    bool hasUrl() const { return !url.isEmpty(); }
    friend bool operator==(const ArtworkItem&, const ArtworkItem&) = default;
};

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
