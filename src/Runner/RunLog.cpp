#include "Runner/RunLog.h"

#include "Common/AppLog.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace sorvi {
namespace {

QString timestamp() { return platform::clock().now().toUTC().toString(Qt::ISODateWithMs); }

} // namespace

QString RunLog::folder()
{
    const QString path = QFileInfo(AppLog::logFileURL()).absolutePath();
    QDir().mkpath(path);
    return path;
}

QString RunLog::fileURL(const QString& runId)
{
    return folder() + QStringLiteral("/sorvi_") + runId + QStringLiteral(".log");
}

QString RunLog::summaryFileURL(const QString& runId)
{
    return folder() + QStringLiteral("/sorvi_") + runId + QStringLiteral(".summary.json");
}

bool RunLog::append(const QByteArray& bytes)
{
    if (writeBytes)
        return writeBytes(*m_file, bytes);
    return m_file->write(bytes) == bytes.size() && m_file->flush();
}

void RunLog::start(const QString& runId)
{
    m_runId = runId;
    m_keyBlocks.reset();
    auto file = std::make_unique<QFile>(fileURL(runId));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        AppLog::write(QStringLiteral("[Runner] Log initialization failed: ") + file->errorString());
        return;
    }
    m_file = std::move(file);
    if (!append(QStringLiteral("=== Sorvi Log Started: %1 ===\n").arg(timestamp()).toUtf8())) {
        const QString error = m_file->errorString();
        m_file.reset();
        AppLog::write(QStringLiteral("[Runner] Log initialization failed: ") + error);
        return;
    }
    write(QStringLiteral("INFO: run_id=") + runId
        + QStringLiteral("; scope=Runner process. Repair scan/apply and regroup operations are in sibling app.log; "
                         "include both files for diagnosis."));
}

void RunLog::write(const QString& line)
{
    if (m_file)
        writeRedacted(redact(line));
}

const QString& RunLog::linePrefix()
{
    const QDateTime now = platform::clock().now();
    const std::optional<qint64> time = now.isValid() ? std::optional(now.toMSecsSinceEpoch()) : std::nullopt;
    if (!time || time != m_prefixTime) {
        m_prefix = QLatin1Char('[') + now.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral("] ");
        m_prefixTime = time;
    }
    return m_prefix;
}

void RunLog::writeRedacted(const QString& line)
{
    if (!m_file)
        return;
    const QString text = linePrefix() + line + QLatin1Char('\n');
    if (!append(text.toUtf8())) {
        const QString error = m_file->errorString();
        m_file->close();
        m_file.reset();
        AppLog::write(QStringLiteral("[Runner] Log write failed for run_id=") + m_runId + QStringLiteral(": ") + error);
    }
}

void RunLog::finish()
{
    if (!m_file)
        return;
    if (!append(QStringLiteral("=== Sorvi Log Ended: %1 ===\n\n").arg(timestamp()).toUtf8()))
        AppLog::write(QStringLiteral("[Runner] Log footer write failed: ") + m_file->errorString());
    m_file->close();
    m_file.reset();
    cleanupOldRunLogs(folder());
}

void RunLog::cleanupOldRunLogs(
    const QString& folderPath, const std::function<QDateTime(const QFileInfo&)>& creationDate)
{
    auto dateOf = [&creationDate](const QFileInfo& info) {
        if (creationDate)
            return creationDate(info);
        return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    };
    QDir dir(folderPath);
    if (!dir.exists()) {
        std::fprintf(stdout, "[Sorvi] Failed to cleanup old log files: %s\n",
            qPrintable(QStringLiteral("The folder does not exist.")));
        return;
    }
    QList<QFileInfo> logs;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files))
        if (info.fileName().startsWith(QLatin1String("sorvi_")) && info.suffix() == QLatin1String("log"))
            logs.append(info);
    std::stable_sort(logs.begin(), logs.end(), [&dateOf](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = dateOf(a);
        const QDateTime tb = dateOf(b);
        if (ta.isValid() != tb.isValid())
            return ta.isValid();
        return ta > tb;
    });
    constexpr qint64 sizeLimit = 2147483648LL;
    qint64 total = 0;
    for (qsizetype i = 0; i < logs.size(); ++i) {
        total += std::max<qint64>(logs[i].size(), 0);
        if (i >= 10 || (i >= 1 && total > sizeLimit)) {
            QFile::remove(logs[i].absoluteFilePath());
            QFile::remove(logs[i].absolutePath() + QLatin1Char('/') + logs[i].completeBaseName()
                + QStringLiteral(".summary.json"));
        }
    }
}

} // namespace sorvi
