#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace sorvi {

// The diagnostic bundle: the app log and the newest run logs with their
// summaries, redacted again line by line (the logs were redacted when
// written, by rules that may have missed something), staged in a private
// temporary folder and packed into one zip archive. Failures throw
// DomainError with the domain "Sorvi.DiagnosticBundle".
namespace DiagnosticBundle {

inline constexpr auto ErrorDomain = "Sorvi.DiagnosticBundle";
inline constexpr auto TrimRule
    = "Logs over 60 MB keep the first 3000 lines, the last 20000 lines and every run-scale line between them.";

struct Report
{
    QString archive;
    QStringList includedFiles; // in the order added; bundle_info.json is not listed
    QStringList trimmedLogs; // run logs replaced by a key-line extract
};

struct Limits
{
    int runLogCount = 3;
    qint64 runLogLimit = 62914560; // larger run logs become extracts
    qint64 appLogLimit = 20971520; // the app log's last this many bytes
    int headLines = 3000;
    int tailLines = 20000;
    qint64 blockBytes = 4194304;
    qint64 bufferBytes = 1048576;
    // A longer line is cut here, so one endless line cannot fill memory.
    qint64 lineCap = 16384;
    // Where the staging folder is made; empty: the system's temporary folder.
    QString stagingParent;
};

// Blocks: call it off the GUI thread.
Report build(const QString& destination, const QString& logsFolder, const Limits& limits = {});
QString defaultArchiveName(const QDateTime& localTime);
// Newest first by modification time; links and hidden files are skipped.
QStringList recentRunLogs(const QString& logsFolder, int limit);
// The head, the run-scale and error lines of the middle, and the tail of a
// large log, every line redacted again.
void writeKeyLineExtract(
    const QString& source, const QString& destination, std::uint64_t sourceSize, const Limits& limits = {});
// The logs folder of the app log and the run logs.
QString logsFolder();
// The app-log line of a successful export: "[Diagnostics] Exported 3 files;
// trimmed: ["sorvi_a.log"]".
QString exportedLine(const Report& report);

} // namespace DiagnosticBundle

} // namespace sorvi
