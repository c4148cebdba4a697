#pragma once

#include "Home/Visuals/ArtworkProvider.h"

#include <QHash>
#include <QList>

#include <utility>

namespace sorvi::test {

// Answers from a fixed image cache; downloads wait until the test delivers
// them, in any order.
class FakeArtworkProvider final : public ArtworkProvider
{
public:
    std::optional<QImage> cachedImage(const QUrl& url) const override
    {
        if (m_cache.contains(url))
            return m_cache.value(url);
        return std::nullopt;
    }
    void fetchArtwork(const QUrl& url, std::function<void(const QImage&)> done) override
    {
        m_fetches.append({url, std::move(done)});
    }

    void cache(const QUrl& url, const QImage& image) { m_cache.insert(url, image); }
    int pendingFetches() const { return int(m_fetches.size()); }
    QUrl fetchedUrl(int index) const { return m_fetches.at(index).first; }
    // Answers the index-th download (counted from the first ever made).
    void deliver(int index, const QImage& image) { m_fetches.at(index).second(image); }

private:
    QHash<QUrl, QImage> m_cache;
    QList<std::pair<QUrl, std::function<void(const QImage&)>>> m_fetches;
};

// Collects delayed work so a test can run it in any order.
struct ManualDelays
{
    QList<std::pair<int, std::function<void()>>> calls;
    auto hook()
    {
        return [this](int ms, std::function<void()> work) { calls.append({ms, std::move(work)}); };
    }
    void run(int index) { calls.at(index).second(); }
};

inline QImage solidImage(const QColor& color, int side = 32)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace sorvi::test
