#pragma once

#include "MusicAutomation/MusicSelectionBasket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class ChildProcess;
}

// Collects the tracks of a run from the Music app's live selection: a
// long-running poller script reports each selection change as one JSON line,
// which the basket merges. Also carries the state of the playlist picker.
// Main thread only; the poller is never waited for.
class MusicSelectionCollector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCollecting READ isCollecting NOTIFY isCollectingChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isReadingPlaylists READ isReadingPlaylists NOTIFY playlistStateChanged)

public:
    struct Failure
    {
        enum class Kind { unavailable, notAuthorized };
        Kind kind = Kind::unavailable;
        QString text; // why, for unavailable

        static Failure unavailable(QString text) { return {Kind::unavailable, std::move(text)}; }
        static Failure notAuthorized() { return {Kind::notAuthorized, {}}; }
        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.kind == b.kind && (a.kind != Kind::unavailable || a.text == b.text);
        }
    };

    struct Playlist
    {
        QString id; // persistent ID, upper case
        QString name;
        friend bool operator==(const Playlist&, const Playlist&) = default;
    };

    // The answer of a playlist script: its output, or the error's
    // description.
    struct ScriptResult
    {
        std::optional<QString> output;
        QString error;
    };
    // Runs a Music app script (blocking, off the GUI thread) with a time
    // limit in seconds; throws on failure.
    using ScriptRunner = std::function<QString(const QString& script, double timeLimitSeconds)>;

    static constexpr int NoticeDurationMs = 2500;
    // A stopped poller gets this long after the terminate signal before its
    // whole process group is killed.
    static constexpr int StopGraceMs = 1000;
    static constexpr double PlaylistListTimeLimit = 60;
    static constexpr double PlaylistReadTimeLimit = 180;

    explicit MusicSelectionCollector(QObject* parent = nullptr);
    ~MusicSelectionCollector() override;

    const MusicSelectionBasket& basket() const { return m_basket; }
    bool isCollecting() const { return m_isCollecting; }
    // A start is looking for the interpreter; no poller runs yet. The row
    // shows it as collecting, and stop() cancels it.
    bool isStarting() const { return m_isStarting; }
    const std::optional<Failure>& failure() const { return m_failure; }
    const QList<Playlist>& playlists() const { return m_playlists; }
    bool isReadingPlaylists() const { return m_isReadingPlaylists; }
    const std::optional<QString>& addingPlaylistID() const { return m_addingPlaylistID; }
    const std::optional<QString>& playlistMessage() const { return m_playlistMessage; }
    const std::optional<QString>& notice() const { return m_notice; }
    // The poller's process (group) ID; 0 while idle.
    qint64 pollerProcessID() const;

    void start();
    void stop();
    void remove(const QUuid& groupID);
    // The row's clear action: no groups, the current selection stays.
    void clearBasket();
    int totalTrackCount() const { return m_basket.totalTrackCount(); }
    void showNotice(const QString& text);

    // The picker's reads; each does nothing while one of its kind runs.
    void loadPlaylists();
    void readPlaylist(const Playlist& playlist);
    void applyPlaylistList(const ScriptResult& result);
    void applyPlaylistRead(const ScriptResult& result, const QString& listName);
    void addPlaylistRead(
        const QString& id, const QString& name, const QStringList& pids, int total, const QString& listName);

    // Poller output as it arrives (also for tests).
    void consumeOutput(const QByteArray& bytes);

    // Seams for tests.
    void setScriptRunner(ScriptRunner runner) { m_scriptRunner = std::move(runner); }
    void setNoticeDurationMs(int milliseconds) { m_noticeDurationMs = milliseconds; }

    // The read program with the playlist ID inserted as a JSON string.
    static QString playlistReadScript(const QString& playlistID);
    static QString playlistListScript();
    static QString selectionPollerScript();
    static QString jsonStringLiteral(const QString& text);

signals:
    void basketChanged();
    void isCollectingChanged();
    void isStartingChanged();
    void failureChanged();
    void playlistStateChanged(); // playlists, reading flags, message
    void noticeChanged();

private:
    struct LaunchPlan
    {
        QString program;
        QStringList arguments;
    };
    void launch(const LaunchPlan& plan);
    void pollerDidEnd(platform::ChildProcess* process, int status);
    void handleLine(const QByteArray& line);
    void detach(platform::ChildProcess* process);
    void setCollecting(bool collecting);
    void setStarting(bool starting);
    void setFailure(std::optional<Failure> failure);
    void runScript(const QString& script, double timeLimit, std::function<void(ScriptResult)> done);

    MusicSelectionBasket m_basket;
    bool m_isCollecting = false;
    std::optional<Failure> m_failure;
    QList<Playlist> m_playlists;
    bool m_isReadingPlaylists = false;
    std::optional<QString> m_addingPlaylistID;
    std::optional<QString> m_playlistMessage;
    std::optional<QString> m_notice;

    QPointer<platform::ChildProcess> m_process;
    QByteArray m_lineBuffer;
    qint64 m_noticeGeneration = 0;
    // A start waits for the interpreter lookup (off the GUI thread).
    quint64 m_startGeneration = 0;
    bool m_isStarting = false;
    int m_noticeDurationMs = NoticeDurationMs;
    ScriptRunner m_scriptRunner;
};

} // namespace sorvi
