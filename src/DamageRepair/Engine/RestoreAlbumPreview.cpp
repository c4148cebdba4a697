#include "DamageRepair/Engine/RestoreAlbumPreview.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Model/CanonicalText.h"

#include <QHash>
#include <QHashFunctions>

#include <algorithm>

namespace sorvi {
namespace {

constexpr int UndoPreviewLimit = 6;

QString albumKey(const QString& title, const QString& artist)
{
    return foldedForMatching(title).toLower() + QChar(0x1F) + foldedForMatching(artist).toLower();
}

} // namespace

bool operator==(const RestoreAlbumPreviewGroup& a, const RestoreAlbumPreviewGroup& b)
{
    return canonicallyEqual(a.albumKey, b.albumKey) && canonicallyEqual(a.albumTitle, b.albumTitle)
        && canonicallyEqual(a.albumArtist, b.albumArtist) && a.trackCount == b.trackCount;
}

size_t qHash(const RestoreAlbumPreviewGroup& group, size_t seed)
{
    seed = canonicalHash(group.albumKey, seed);
    seed = canonicalHash(group.albumTitle, seed);
    seed = canonicalHash(group.albumArtist, seed);
    return QtPrivate::QHashCombine()(seed, group.trackCount);
}

QList<RestoreAlbumPreviewGroup> restoreAlbumPreviewGroups(
    const QList<WriteRollbackJournalEntry>& entries, const QLocale& locale)
{
    QList<RestoreAlbumPreviewGroup> groups;
    QHash<QString, qsizetype> indexByKey;
    for (const WriteRollbackJournalEntry& entry : entries) {
        const QString title = entry.before.album.trimmed();
        const QString artist = entry.before.albumArtist.trimmed();
        const QString key = albumKey(title, artist);
        const auto found = indexByKey.constFind(key);
        if (found == indexByKey.cend()) {
            indexByKey.insert(key, groups.size());
            groups.append({key, title, artist, 1});
            continue;
        }
        RestoreAlbumPreviewGroup& group = groups[*found];
        group.trackCount += 1;
        if (group.albumTitle.isEmpty() && !title.isEmpty())
            group.albumTitle = title;
        if (group.albumArtist.isEmpty() && !artist.isEmpty())
            group.albumArtist = artist;
    }
    sortRestoreAlbumPreviewGroups(groups, locale);
    return groups;
}

void sortRestoreAlbumPreviewGroups(QList<RestoreAlbumPreviewGroup>& groups, const QLocale& locale)
{
    const QCollator collator = caseInsensitiveCollator(locale);
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        if (a.trackCount != b.trackCount)
            return a.trackCount > b.trackCount;
        if (const int byTitle = collator.compare(a.albumTitle, b.albumTitle); byTitle != 0)
            return byTitle < 0;
        return collator.compare(a.albumArtist, b.albumArtist) < 0;
    });
}

QString albumPreviewTitle(const QString& fallbackTitle, const RestoreAlbumPreviewGroup& group)
{
    QString title = group.albumTitle.trimmed();
    if (title.isEmpty())
        title = fallbackTitle;
    const QString artist = group.albumArtist.trimmed();
    return artist.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + artist;
}

QString restoreAlbumPreviewText(
    const QList<RestoreAlbumPreviewGroup>& groups, const RestoreAlbumPreviewTexts& texts, int limit)
{
    if (groups.isEmpty())
        return {};
    const qsizetype shown = std::clamp<qsizetype>(limit, 0, groups.size());
    QStringList lines{texts.header};
    for (qsizetype i = 0; i < shown; ++i)
        lines.append(texts.line(albumPreviewTitle(texts.unknownAlbumTitle, groups[i]), groups[i].trackCount));
    if (groups.size() > shown) {
        qint64 remainingTracks = 0;
        for (qsizetype i = shown; i < groups.size(); ++i)
            remainingTracks += groups[i].trackCount;
        lines.append(texts.more(groups.size() - shown, remainingTracks));
    }
    return lines.join(QLatin1Char('\n'));
}

QString undoConfirmationAlbumPreview(const QList<WriteRollbackJournalEntry>& entries, const QLocale& locale)
{
    RestoreAlbumPreviewTexts texts;
    texts.header = localizedString(QStringLiteral("damage_restore_album_preview_header"));
    texts.line = [](const QString& title, qint64 tracks) {
        return localizedPlural(QStringLiteral("damage_restore_album_preview_line_format"), tracks, {title});
    };
    texts.more = [](qint64 albums, qint64 tracks) {
        return localizedPlural(QStringLiteral("damage_restore_album_preview_more_format"), albums,
            {localizedPlural(QStringLiteral("track_count_format"), tracks)});
    };
    texts.unknownAlbumTitle = localizedString(QStringLiteral("damage_restore_unknown_album"));
    return restoreAlbumPreviewText(restoreAlbumPreviewGroups(entries, locale), texts, UndoPreviewLimit);
}

} // namespace sorvi
