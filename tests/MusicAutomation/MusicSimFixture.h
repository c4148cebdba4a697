#pragma once

// Runs the Music automation against the Node.js Music app simulator: the
// script tool path points at tests/support/musicsim/osascript, the library
// database reads the simulator's library file, supervised scripts go
// through the stand-in supervisor with the system's python3.
#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/JXARunner.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "platform/MusicLibraryDatabase.h"
#include "platform/ScriptTool.h"

#include "support/LogWatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <future>
#include <memory>

namespace sorvi::test {

class FakeRunnerPrerequisites final : public RunnerPrerequisites
{
public:
    std::optional<QString> interpreter = systemPython();

    // The distribution's interpreter starts fastest (version-manager shims
    // add a second to every supervised script).
    static QString systemPython()
    {
        const QString system = QStringLiteral("/usr/bin/python3");
        return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("python3"));
    }

    PythonRuntimeStatus pythonRuntimeStatus() override
    {
        PythonRuntimeStatus status;
        if (interpreter)
            status.compatibleSystem = PythonRuntimeResolution{*interpreter, {3, 11, 0}, PythonRuntimeSource::System};
        return status;
    }
    QString ensurePythonRuntime() override { return interpreter.value_or(QString()); }
    bool checkPyJWT() override { return true; }
    std::pair<bool, QString> installPyJWT() override { return {true, {}}; }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        return AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    }
};

// Runs work on a worker thread (scripts never run on the GUI thread) and
// returns its result or rethrows its error.
template <typename F> auto onWorker(F&& work)
{
    auto future = std::async(std::launch::async, std::forward<F>(work));
    return future.get();
}

// A simulated library track with the properties a regroup reads.
inline QJsonObject simTrack(
    int id, const QString& pid, const QString& album, const QString& albumPID, const QJsonObject& extra = {})
{
    QJsonObject track{{QStringLiteral("id"), id}, {QStringLiteral("persistentID"), pid},
        {QStringLiteral("name"), QStringLiteral("Song %1").arg(id)},
        {QStringLiteral("artist"), QStringLiteral("Artist")}, {QStringLiteral("album"), album},
        {QStringLiteral("albumArtist"), QStringLiteral("Artist")}, {QStringLiteral("compilation"), false},
        {QStringLiteral("discNumber"), 1}, {QStringLiteral("trackNumber"), id}, {QStringLiteral("discCount"), 1},
        {QStringLiteral("duration"), 180.5 + id}, {QStringLiteral("year"), 2001},
        {QStringLiteral("albumPID"), albumPID}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        track.insert(it.key(), it.value());
    return track;
}

class MusicSimTest : public ::testing::Test
{
public:
    static constexpr auto LibraryID = "11112222333344AA";

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_libraryFile = m_folder.filePath(QStringLiteral("library.json"));
        qputenv("MUSICSIM_LIBRARY", m_libraryFile.toUtf8());
        platform::setScriptToolPath(supportPath(QStringLiteral("musicsim/osascript")));
        JXARunner::setSupervisorScriptOverride(supportPath(QStringLiteral("supervisor/runner_lifecycle.py")));
        RunnerPrerequisites::setShared(&m_prerequisites);
        m_database = std::make_unique<platform::LibraryFileDatabase>(m_libraryFile);
        platform::setMusicLibraryDatabase(m_database.get());
        AlbumRegroupService::Timing timing;
        timing.albumMapWaitMs = 400;
        timing.albumMapPollMs = 20;
        timing.automaticDelayMs = 50;
        AlbumRegroupService::setTiming(timing);
        clearRegroupFiles();
    }

    void TearDown() override
    {
        clearRegroupFiles();
        for (const char* owner : {"runner", "regroup", "repair"})
            releaseMusicOperationLock(QString::fromLatin1(owner));
        platform::setMusicLibraryDatabase(nullptr);
        RunnerPrerequisites::setShared(nullptr);
        JXARunner::setSupervisorScriptOverride(std::nullopt);
        platform::setScriptToolPath(std::nullopt);
        AlbumRegroupService::setTiming({});
        qunsetenv("MUSICSIM_LIBRARY");
    }

    static void clearRegroupFiles()
    {
        for (const QString& path : {AlbumRegroupService::pendingRecordURL(), AlbumRegroupService::receiptsURL()})
            QFile::remove(path);
    }

    void writeLibrary(const QJsonArray& tracks, const QJsonObject& extra = {})
    {
        QJsonObject root{
            {QStringLiteral("library"), QJsonObject{{QStringLiteral("persistentID"), QString::fromLatin1(LibraryID)}}},
            {QStringLiteral("tracks"), tracks}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            root.insert(it.key(), it.value());
        writeJson(root);
    }

    void writeJson(const QJsonObject& root)
    {
        QFile file(m_libraryFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(root).toJson());
    }

    QJsonObject readLibrary() const
    {
        QFile file(m_libraryFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QJsonObject libraryTrack(const QString& pid) const
    {
        for (const QJsonValue& value : readLibrary().value(QStringLiteral("tracks")).toArray()) {
            if (value.toObject().value(QStringLiteral("persistentID")).toString() == pid)
                return value.toObject();
        }
        return {};
    }

    // Changes one library track in place (as a user editing it would).
    void editTrack(const QString& pid, const QJsonObject& changes)
    {
        QJsonObject root = readLibrary();
        QJsonArray tracks = root.value(QStringLiteral("tracks")).toArray();
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            QJsonObject track = tracks[i].toObject();
            if (track.value(QStringLiteral("persistentID")).toString() != pid)
                continue;
            for (auto it = changes.begin(); it != changes.end(); ++it)
                track.insert(it.key(), it.value());
            tracks.replace(i, track);
        }
        root.insert(QStringLiteral("tracks"), tracks);
        writeJson(root);
    }

    // What the app log gained during this test: every test of the program
    // writes to the same log.
    QString appLogText() const { return m_log.text(); }

    LogWatch m_log;
    QTemporaryDir m_folder;
    QString m_libraryFile;
    FakeRunnerPrerequisites m_prerequisites;
    std::unique_ptr<platform::LibraryFileDatabase> m_database;
};

} // namespace sorvi::test
