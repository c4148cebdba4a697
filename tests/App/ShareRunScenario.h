#pragma once

#include "MusicAutomation/AlbumRegroupService.h"
#include "Sharing/RunShareHistoryStore.h"
#include "support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace sorvi::test {

// Two songs of one album in the folder, titled "Track 1" and "Track 2".
inline void makeShareSongs(const QString& folder)
{
    for (int i = 1; i <= 2; ++i) {
        const QString path = folder + QStringLiteral("/%1.flac").arg(i);
        makeAudioFile(path, AudioFormat::Flac);
        writeFileTags(path,
            {{QStringLiteral("TITLE"), {QStringLiteral("Track %1").arg(i)}},
                {QStringLiteral("ALBUM"), {QStringLiteral("Album")}},
                {QStringLiteral("ARTIST"), {QStringLiteral("Band")}}});
    }
}

// The fake runner's steps for a run that gave every track of the library
// its title back (it read "<title> - Remastered" before).
inline QJsonArray titleRestoringSteps(const RegroupLibrary& library)
{
    QJsonArray steps{QJsonObject{{"line", "[Sorvi] STATE|preparing"}}};
    for (const RegroupTrack& track : library.tracks) {
        const QString title = track.field(QStringLiteral("name"));
        steps.append(QJsonObject{{"event", "UPDATEDWRITE"},
            {"payload",
                QJsonObject{{"pid", track.pid}, {"title", title}, {"artist", "Band"}, {"album", "Album"},
                    {"regroupBefore", QJsonObject{{"title", title + QStringLiteral(" - Remastered")}}},
                    {"regroupAfter", QJsonObject{{"title", title}}}}}});
    }
    return steps;
}

// The share history starts empty for an application started after this:
// the tests of one process share its folders, and earlier runs would count.
inline void forgetShareHistory()
{
    RunShareHistoryStore& store = RunShareHistoryStore::shared();
    QFile::remove(store.historyFilePath());
    QDir(store.logsFolder()).removeRecursively();
}

} // namespace sorvi::test
