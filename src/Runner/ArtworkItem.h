#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace sorvi {

// One artwork announced by the runner ("ARTWORK|" or "PRELOAD|" lines:
// URL, title, artist, album separated by "|").
struct ArtworkItem
{
    std::optional<QUrl> url;
    QString title;
    QString artist;
    QString album;

    // The URL, else the non-empty texts joined with "|", else a placeholder.
    QString id() const;
    friend bool operator==(const ArtworkItem&, const ArtworkItem&) = default;

    static std::optional<ArtworkItem> parse(const QString& line, const QString& marker);
    // http becomes https; text that does not parse as it stands is
    // percent-encoded and tried once more.
    static std::optional<QUrl> normalizedURL(const QString& text);
};

} // namespace sorvi
