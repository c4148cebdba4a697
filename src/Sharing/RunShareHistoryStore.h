#pragma once

#include "Sharing/RunShareReport.h"

#include <QFile>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <set>

namespace sorvi {

// What every run so far fixed: share_history_v1.json in the application's
// folder, filled from the run logs in its Logs folder and from the reports
// handed to it. All work runs on the store's one worker, a call at a time.
class RunShareHistoryStore
{
public:
    static constexpr qint64 ChunkBytes = 65'536;
    static constexpr qint64 MaxLineBytes = 2'000'000;

    struct State
    {
        qint64 version = 1;
        std::set<QString> ids;
        QMap<QString, ShareRestorationExample> examples;
        QMap<QString, double> importedLogs; // file name to modification time
        bool artworkMigrationComplete = true;

        // An applied report's tracks and examples; a later stored example
        // stays. Answers whether anything was added or replaced.
        bool merge(const RunShareReport& report);
        QByteArray encode() const;
        // newerFormat: the file names a later version than this one reads.
        static std::optional<State> decode(const QByteArray& json, QString* error, bool* newerFormat = nullptr);
    };

    struct Load
    {
        std::optional<RunShareReport> report; // the history; none when the call failed
        QString error;
        // Logs passed over because they could not be read or held an
        // over-long line; recorded, so they are read again only once changed.
        QStringList skippedLogs;
        // The history file could not be read and was kept aside under this
        // path; a new history was begun. Told to one call that takes it.
        QString setAsideAs;
    };

    // Reads one run log; none when it cannot be read. Tests make reads fail
    // here (the process runs as root, so permissions would not).
    using LogOpener = std::function<bool(QFile&)>;

    explicit RunShareHistoryStore(QString directory, LogOpener openLog = {});
    ~RunShareHistoryStore();
    static RunShareHistoryStore& shared();

    // takeNotice: this caller shows the user what became of an unreadable
    // history file; others leave the notice for it.
    QFuture<Load> load(std::optional<RunShareReport> report = std::nullopt, bool takeNotice = false);

    // One line of a run log into the flags and the evidence; with
    // artworkFor, only the artwork of those name keys is kept.
    static void parseRunLog(const QString& line, bool& succeeded, bool& cancelled, RunShareEvidence& evidence,
        const QSet<QString>* artworkFor = nullptr);

    QString historyFilePath() const;
    QString logsFolder() const;

private:
    enum class LogRead { report, noReport, unreadable };
    Load loadNow(const std::optional<RunShareReport>& report, bool takeNotice);
    LogRead readRunLogReport(const QString& path, RunShareReport* report) const;
    // Hands each line of the open log, from its start, to take; "report"
    // once all of it was read.
    static LogRead readRunLogLines(QFile& file, const std::function<void(const QString&)>& take);
    static void takeArtwork(const QString& line, QMap<QString, QString>& artworkByNames, const QSet<QString>* names);

    const QString m_directory;
    const LogOpener m_openLog;
    std::optional<State> m_state;
    QString m_untoldSetAside;
    QThreadPool m_worker;
};

} // namespace sorvi
