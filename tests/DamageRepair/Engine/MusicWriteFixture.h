#pragma once

// Metadata writes against the Music app simulator: a library of fully tagged
// tracks, a rollback journal in a private folder, and helpers to make write
// items and read back what the library and the intents folder hold.
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/JXARunner.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/MusicSimFixture.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/ScriptTool.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <future>
#include <memory>

namespace sorvi::test {

inline QString writePid(int i) { return QStringLiteral("C0FFEE00000000%1").arg(i, 2, 10, QLatin1Char('0')); }

// A track with every field the write script reads.
inline QJsonObject taggedTrack(int id, const QJsonObject& extra = {})
{
    QJsonObject track{{"id", id}, {"persistentID", writePid(id)}, {"name", QStringLiteral("Song %1").arg(id)},
        {"artist", "Artist"}, {"album", "Blue"}, {"albumArtist", "Band"}, {"composer", "Writer"}, {"genre", "Pop"},
        {"sortName", QStringLiteral("Song %1").arg(id)}, {"sortArtist", "Artist"}, {"sortAlbum", "Blue"},
        {"sortAlbumArtist", "Band"}, {"sortComposer", "Writer"}, {"grouping", ""}, {"comment", ""}, {"trackNumber", id},
        {"trackCount", 12}, {"discNumber", 1}, {"discCount", 1}, {"year", 2001}, {"bpm", 0}, {"compilation", false},
        {"duration", 200.5}, {"storeURL", ""}, {"class", "fileTrack"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        track.insert(it.key(), it.value());
    return track;
}

class MusicWriteTest : public MusicSimTest
{
public:
    static constexpr auto SourceID = "50C0000000000001";

    void SetUp() override
    {
        MusicSimTest::SetUp();
        m_journal = std::make_unique<WriteRollbackJournalStore>(m_folder.filePath(QStringLiteral("store")));
        m_services.journal = m_journal.get();
    }

    using MusicSimTest::writeLibrary;
    // Tracks 1 … count, plus extra members of the library file.
    void writeLibrary(int count, const QJsonObject& extra = {})
    {
        QJsonArray tracks;
        for (int i = 1; i <= count; ++i)
            tracks.append(taggedTrack(i));
        writeLibraryTracks(tracks, extra);
    }

    // The library's source names it; the write script compares it.
    void writeLibraryTracks(const QJsonArray& tracks, const QJsonObject& extra = {})
    {
        QJsonObject withSource = extra;
        withSource.insert(QStringLiteral("library"),
            QJsonObject{
                {"persistentID", QString::fromLatin1(LibraryID)}, {"source", QJsonObject{{"persistentID", SourceID}}}});
        writeLibrary(tracks, withSource);
    }

    void setFaults(const QJsonObject& faults)
    {
        QJsonObject root = readLibrary();
        root.insert(QStringLiteral("faults"), faults);
        writeJson(root);
    }

    // A library track, or one outside the library.
    QJsonObject track(const QString& pid) const
    {
        const QJsonObject root = readLibrary();
        for (const char* list : {"tracks", "outsideTracks"}) {
            for (const QJsonValue& value : root.value(QLatin1String(list)).toArray()) {
                if (value.toObject().value(QStringLiteral("persistentID")).toString() == pid)
                    return value.toObject();
            }
        }
        return {};
    }

    QString intentsFolder() const { return m_journal->restoreIntentsFolder(); }

    QStringList intentFiles() const
    {
        return QDir(intentsFolder()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    }

    // The one entry of an intent file.
    QJsonObject intent(const QString& name) const
    {
        QFile file(intentsFolder() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        return root.value(QStringLiteral("items")).toArray().first().toObject();
    }

    // An item that writes the given Music properties' values (snapshot keys)
    // over the track's current ones; "after" is the track as it is now.
    static WriteRollbackJournalEntry item(const QString& pid, const QJsonObject& current, const QJsonObject& target)
    {
        WriteRollbackJournalEntry entry;
        entry.persistentID = pid;
        entry.after = *RollbackMetadataSnapshot::fromJson(current);
        QJsonObject wanted = current;
        for (auto it = target.begin(); it != target.end(); ++it)
            wanted.insert(it.key(), it.value());
        entry.before = *RollbackMetadataSnapshot::fromJson(wanted);
        entry.rootBefore = entry.before;
        entry.action = QStringLiteral("verified_field_repair");
        return entry;
    }

    // The snapshot of a simulated track as the write script reads it.
    static QJsonObject snapshotOf(const QJsonObject& track)
    {
        const auto text = [&](const char* key) {
            const QJsonValue value = track.value(QLatin1String(key));
            return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        };
        return {{"title", text("name")}, {"artist", text("artist")}, {"album", text("album")},
            {"album_artist", text("albumArtist")}, {"composer", text("composer")}, {"genre", text("genre")},
            {"sort_name", text("sortName")}, {"sort_artist", text("sortArtist")}, {"sort_album", text("sortAlbum")},
            {"sort_album_artist", text("sortAlbumArtist")}, {"sort_composer", text("sortComposer")},
            {"track_number", text("trackNumber")}, {"track_count", text("trackCount")},
            {"disc_number", text("discNumber")}, {"disc_count", text("discCount")}, {"year", text("year")},
            {"bpm", text("bpm")}, {"grouping", text("grouping")}, {"comment", text("comment")},
            {"compilation", track.value(QStringLiteral("compilation")).toBool()}, {"store_url", text("storeURL")},
            {"duration", track.value(QStringLiteral("duration")).toDouble()}};
    }

    WriteRollbackJournalEntry itemFor(int id, const QJsonObject& target) const
    {
        return item(writePid(id), snapshotOf(track(writePid(id))), target);
    }

    static MetadataWriteOptions apply()
    {
        MetadataWriteOptions options;
        options.action = QStringLiteral("damage_repair_apply");
        options.verifyExpected = true;
        return options;
    }

    // Scripts never run on the GUI thread.
    template <typename F> static auto onWorker(F&& work) { return std::async(std::launch::async, work).get(); }

    std::unique_ptr<WriteRollbackJournalStore> m_journal;
    MetadataWriteServices m_services;
};

} // namespace sorvi::test
