#pragma once

#include "Stores/WriteRollbackJournalEntry.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

namespace sorvi {

// One album that an undo of the last write puts back.
struct RestoreAlbumPreviewGroup
{
    QString albumKey;
    QString albumTitle; // trimmed
    QString albumArtist; // trimmed
    int trackCount = 1;

    const QString& id() const { return albumKey; }

    friend bool operator==(const RestoreAlbumPreviewGroup& a, const RestoreAlbumPreviewGroup& b);
};

size_t qHash(const RestoreAlbumPreviewGroup& group, size_t seed = 0);

// The albums the entries restore (from their "before" snapshots), grouped
// ignoring case, diacritics and width; most tracks first, then by title and
// artist in the locale's case-insensitive order.
QList<RestoreAlbumPreviewGroup> restoreAlbumPreviewGroups(
    const QList<WriteRollbackJournalEntry>& entries, const QLocale& locale = QLocale());

// In place: most tracks first, then by title and by artist in the locale's
// case-insensitive order; lines equal in all three keep their order.
void sortRestoreAlbumPreviewGroups(QList<RestoreAlbumPreviewGroup>& groups, const QLocale& locale = QLocale());

// "Title — Artist", or the title alone; the fallback stands for an empty title.
QString albumPreviewTitle(const QString& fallbackTitle, const RestoreAlbumPreviewGroup& group);

// The words of the preview: the line of one album (its title and tracks)
// and the line of the albums beyond the limit (their number and tracks).
struct RestoreAlbumPreviewTexts
{
    QString header;
    std::function<QString(const QString& title, qint64 tracks)> line;
    std::function<QString(qint64 albums, qint64 tracks)> more;
    QString unknownAlbumTitle;
};

// The header, one line per album up to the limit and one line for the rest;
// empty when there are no rows.
QString restoreAlbumPreviewText(
    const QList<RestoreAlbumPreviewGroup>& groups, const RestoreAlbumPreviewTexts& texts, int limit);

// The preview both undo confirmations append to their message: the
// localised texts and a limit of six albums.
QString undoConfirmationAlbumPreview(
    const QList<WriteRollbackJournalEntry>& entries, const QLocale& locale = QLocale());

} // namespace sorvi
