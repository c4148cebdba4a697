#pragma once

#include <QString>
#include <QStringView>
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

    // A line's fields as written, views into it: its address, title, artist
    // and album (a missing one is a null view).
    struct Fields
    {
        QStringView address, title, artist, album;
        // The item of these fields with url as their address.
        ArtworkItem item(std::optional<QUrl> url) const;
    };
    static std::optional<Fields> fields(QStringView line, QStringView marker);
    static std::optional<ArtworkItem> parse(const QString& line, const QString& marker);
    // http becomes https; text that does not parse as it stands is
    // percent-encoded and tried once more.
    static std::optional<QUrl> normalizedURL(const QString& text);
};

} // namespace sorvi
