#pragma once

#include "Common/PrivateKeyBlockRedaction.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

// One run's own log file, Logs/sorvi_<run ID>.log beside app.log: a header,
// every runner line (redacted, time-stamped) and a footer. Used only on the
// runner's log queue, so writes never interleave.
class RunLog
{
public:
    // The Logs folder (created when missing).
    static QString folder();
    static QString fileURL(const QString& runId);
    // The runner's summary file next to the log.
    static QString summaryFileURL(const QString& runId);

    bool isOpen() const { return m_file != nullptr; }
    // Creates the file (replacing one of the same name) and writes the header
    // and the first body line; on failure the run simply has no log.
    void start(const QString& runId);
    void write(const QString& line);
    // A line as the log (and the console echo) may show it: AppLog::redact,
    // and the lines of a private key printed one line at a time replaced.
    // Call it for every line the run logs or shows, in order.
    QString redact(const QString& line) { return m_keyBlocks.redact(line); }
    // A line already passed through redact.
    void writeRedacted(const QString& line);
    // Footer, close, then the clean-up of old logs; nothing when not open.
    void finish();

    // Keeps the ten newest run logs and at most 2 GiB of them (the newest is
    // always kept); deleted logs take their summary files along.
    // creationDate: when a log was made (default: its birth time, else its
    // modification time where the file system keeps no birth time).
    static void cleanupOldRunLogs(
        const QString& folder, const std::function<QDateTime(const QFileInfo&)>& creationDate = {});

    // Tests make writes fail here (a full disk).
    std::function<bool(QFile&, const QByteArray&)> writeBytes;

private:
    bool append(const QByteArray& bytes);
    // "[<time>] " for the current time; a burst writes many lines within
    // one millisecond, which share the text.
    const QString& linePrefix();

    std::unique_ptr<QFile> m_file;
    PrivateKeyBlockRedaction m_keyBlocks;
    QString m_runId;
    std::optional<qint64> m_prefixTime;
    QString m_prefix;
};

} // namespace sorvi
