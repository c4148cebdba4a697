#pragma once

#include "Common/FileIO.h"
#include "Stores/WriteRollbackJournalEntry.h"
#include "support/LogWatch.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

#include <ostream>

namespace sorvi {
inline void PrintTo(const WriteRollbackJournalEntry& entry, std::ostream* os)
{
    *os << QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const RollbackMetadataSnapshot& snapshot, std::ostream* os)
{
    *os << QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace sorvi

namespace sorvi::test {

inline RollbackMetadataSnapshot snapshot(const QString& title, const QString& artist = QStringLiteral("Artist"),
    const QString& album = QStringLiteral("Album"))
{
    RollbackMetadataSnapshot s;
    s.title = title;
    s.artist = artist;
    s.album = album;
    s.albumArtist = artist;
    s.trackNumber = QStringLiteral("1");
    s.duration = 200.5;
    s.capturedFields = QSet<QString>{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("track_number")};
    return s;
}

// A write to pid that changes the title from "<pid> old" to "<pid> new".
inline WriteRollbackJournalEntry writeEntry(const QString& pid, double ts,
    const QString& suffix = QStringLiteral("new"), const std::optional<QString>& operationID = std::nullopt)
{
    WriteRollbackJournalEntry e;
    e.persistentID = pid;
    e.timestamp = ts;
    e.before = snapshot(pid + QStringLiteral(" old"));
    e.after = snapshot(pid + QLatin1Char(' ') + suffix);
    e.operationID = operationID;
    return e;
}

// The entry as a reader sees it after it went through a file: a missing
// root snapshot reads as the entry's before.
inline WriteRollbackJournalEntry asStored(WriteRollbackJournalEntry entry)
{
    if (!entry.rootBefore)
        entry.rootBefore = entry.before;
    return entry;
}

inline QJsonObject parseObject(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

inline QByteArray fileBytes(const QString& path) { return readWholeFile(path).value_or(QByteArray()); }

} // namespace sorvi::test
