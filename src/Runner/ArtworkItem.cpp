/*
 * Turns a runner's artwork line into an ArtworkItem. fields() cuts the line into views without
 * copying, parse() turns these into an item that owns its texts, and normalizedURL() parses the
 * address through a per-thread memory of earlier results. An address that cannot be parsed still
 * yields an item, only without a URL, and id() then falls back to the texts.
 */
#include "Runner/ArtworkItem.h"

#include <QHash>
#include <QStringList>

#include <utility>

namespace sorvi {

namespace {

QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// What a URL fragment may hold unescaped: unreserved, sub-delims, ":@/?".
bool fragmentAllowed(char c)
{
    return QByteArrayView("!$&'()*+,;=:@/?-._~").contains(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c >= '0' && c <= '9');
}

std::optional<QUrl> strictURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// http becomes https; text that does not parse as it stands is
// percent-encoded and tried once more.
std::optional<QUrl> parseURL(const QString& text)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (value.startsWith(QLatin1String("http://")))
        value = QStringLiteral("https://") + value.mid(7);
    if (auto url = strictURL(value))
        return url;
    // Works on UTF-8 bytes: a space becomes %20 and "é" becomes %C3%A9. ":" and "/" stay as they
    // are, so the scheme and path separators survive.
    QByteArray encoded;
    for (const char c : value.toUtf8()) {
        if (fragmentAllowed(c))
            encoded.append(c);
        else
            encoded.append('%').append(QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper());
    }
    return strictURL(QString::fromLatin1(encoded));
}

} // namespace

QString ArtworkItem::id() const
{
    if (url)
        return url->toString(QUrl::FullyEncoded);
    // Title " Song ", no artist and album "LP" give "Song|LP".
    QStringList parts;
    for (const QString& field : {title, artist, album}) {
        const QString trimmed = field.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.isEmpty() ? QStringLiteral("artwork-placeholder") : parts.join(QLatin1Char('|'));
}

// The views are valid only while the text behind line lives.
std::optional<ArtworkItem::Fields> ArtworkItem::fields(QStringView line, QStringView marker)
{
    const QStringView trimmed = trimSpacesAndTabs(line);
    if (!trimmed.startsWith(marker))
        return std::nullopt;
    // The line split at "|", of which the second to the fifth part count.
    QStringView parts[5];
    qsizetype count = 0;
    // "ARTWORK|u|t" gives three parts and leaves artist and album null. Anything after a fifth bar
    // is ignored.
    for (qsizetype from = 0; count < 5; ++count) {
        const qsizetype bar = trimmed.indexOf(QLatin1Char('|'), from);
        parts[count] = bar < 0 ? trimmed.sliced(from) : trimmed.sliced(from, bar - from);
        if (bar < 0) {
            // The break skips the loop's own increment, so the last part is counted here.
            ++count;
            break;
        }
        from = bar + 1;
    }
    // Without a bar there is no address field at all; an empty address after a bar still passes.
    if (count < 2)
        return std::nullopt;
    return Fields{parts[1], parts[2], parts[3], parts[4]};
}

ArtworkItem ArtworkItem::Fields::item(std::optional<QUrl> url) const
{
    return ArtworkItem{std::move(url), title.toString(), artist.toString(), album.toString()};
}

std::optional<ArtworkItem> ArtworkItem::parse(const QString& line, const QString& marker)
{
    const auto found = fields(line, marker);
    if (!found)
        return std::nullopt;
    return found->item(normalizedURL(found->address.toString()));
}

std::optional<QUrl> ArtworkItem::normalizedURL(const QString& text)
{
    // A run repeats its addresses (a track's artwork is shown and
    // preloaded): each is parsed once while it is among the recent ones.
    constexpr qsizetype MaxRemembered = 1024;
    // One table per thread, so no lock is needed. Failed parses are remembered as well, as an
    // empty optional.
    thread_local QHash<QString, std::optional<QUrl>> remembered;
    if (const auto found = remembered.constFind(text); found != remembered.cend())
        return *found;
    // The whole table is emptied rather than single entries evicted: with 1024 texts held, the
    // next new one starts it again at one.
    if (remembered.size() >= MaxRemembered)
        remembered.clear();
    const std::optional<QUrl> url = parseURL(text);
    remembered.insert(text, url);
    return url;
}

} // namespace sorvi
