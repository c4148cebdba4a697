#include "Services/DiagnosticBundle.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Common/PrivateKeyBlockRedaction.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Clock.h"
#include "platform/FileSafety.h"
#include "platform/ProcessLauncher.h"
#include "platform/ToolPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>
#include <QSysInfo>
#include <QUuid>

#include <functional>

namespace sorvi::DiagnosticBundle {
namespace {

constexpr qint64 SummaryReadLimit = 8 << 20;
constexpr QFileDevice::Permissions PrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

[[noreturn]] void fail(const QString& description, qint64 code = -1)
{
    throw DomainError(QString::fromLatin1(ErrorDomain), code, description);
}

// The log's time stamp before a line ("[2026-03-01T08:05:09.042Z] "): what
// follows is the line as it was logged, and only that can be a payload line
// or a diagnostic event.
qsizetype stampLength(const QByteArray& line)
{
    if (!line.startsWith('['))
        return 0;
    const qsizetype close = line.indexOf("] ");
    if (close < 0 || close > 40 || line.left(close).contains(' '))
        return 0;
    return close + 2;
}

// One log's lines as they may leave the machine: each line's own text
// through the log's redaction (a payload decoded, a diagnostic event kept
// JSON), and a private key printed across lines replaced. The logs were
// redacted when written, by rules that may have missed something.
class LineRedaction
{
public:
    // Replaces the lines of a key that spans lines; every line of the file
    // passes here, in order. Cheap.
    QByteArray carry(const QByteArray& line)
    {
        if (!m_keys.insideBlock() && !line.contains("PRIVATE KEY-----"))
            return line;
        const qsizetype stamp = stampLength(line);
        return line.left(stamp) + m_keys.carry(QString::fromUtf8(line.mid(stamp))).toUtf8();
    }
    // The rest of the redaction, for a line carry has seen.
    static QByteArray finish(const QByteArray& line)
    {
        const qsizetype stamp = stampLength(line);
        return line.left(stamp) + AppLog::redact(QString::fromUtf8(line.mid(stamp))).toUtf8();
    }
    QByteArray redact(const QByteArray& line) { return finish(carry(line)); }

private:
    PrivateKeyBlockRedaction m_keys;
};

void openSource(QFile& file, const QString& path)
{
    QString error;
    if (!platform::openRegularFileNoFollow(file, path, &error))
        fail(error);
}

// Lines go out through a buffer written whenever it passes its limit.
class Output
{
public:
    Output(const QString& path, qint64 bufferBytes)
        : m_file(path)
        , m_limit(bufferBytes)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            fail(QStringLiteral("%1: %2").arg(path, m_file.errorString()));
    }
    void write(const QByteArray& line)
    {
        m_buffer += line;
        m_buffer += '\n';
        if (m_buffer.size() > m_limit)
            flush();
    }
    void writeText(const QString& text) { write(text.toUtf8()); }
    void flush()
    {
        if (m_file.write(m_buffer) != m_buffer.size())
            fail(QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString()));
        m_buffer.clear();
    }
    void close()
    {
        flush();
        m_file.close();
    }

private:
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_limit;
};

// Every line of the file from where it stands, without its line feed;
// bytes after the last line feed form one more line. A line longer than
// the cap keeps its first cap bytes.
void forEachLine(QFile& file, const Limits& limits, const std::function<void(const QByteArray&)>& onLine)
{
    QByteArray pending;
    bool open = false;
    for (;;) {
        const QByteArray block = file.read(limits.blockBytes);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                fail(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
            break;
        }
        qsizetype start = 0;
        for (;;) {
            const qsizetype feed = block.indexOf('\n', start);
            const qsizetype end = feed < 0 ? block.size() : feed;
            const qsizetype room = limits.lineCap - pending.size();
            if (room > 0)
                pending.append(block.constData() + start, std::min(room, end - start));
            open = open || end > start;
            if (feed < 0)
                break;
            onLine(pending);
            pending.clear();
            open = false;
            start = feed + 1;
        }
    }
    if (open)
        onLine(pending);
}

void copyRedacted(QFile& source, const QString& destination, const Limits& limits)
{
    Output out(destination, limits.bufferBytes);
    LineRedaction redaction;
    forEachLine(source, limits, [&](const QByteArray& line) { out.write(redaction.redact(line)); });
    out.close();
}

void copyRedactedFile(const QString& source, const QString& destination, const Limits& limits)
{
    QFile file;
    openSource(file, source);
    copyRedacted(file, destination, limits);
}

// A summary is JSON: its values go through the log's JSON redaction.
void copySummary(const QString& source, const QString& destination, const Limits& limits)
{
    QFile file;
    openSource(file, source);
    if (file.size() <= SummaryReadLimit) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
            const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
            const QJsonValue redacted = AppLog::redactJSONValue(root);
            const QJsonDocument output
                = redacted.isObject() ? QJsonDocument(redacted.toObject()) : QJsonDocument(redacted.toArray());
            Output out(destination, limits.bufferBytes);
            out.write(output.toJson(QJsonDocument::Indented).trimmed());
            out.close();
            return;
        }
        file.seek(0);
    }
    copyRedacted(file, destination, limits);
}

void copyAppLogTail(const QString& source, const QString& destination, const Limits& limits)
{
    QFile file;
    openSource(file, source);
    const qint64 size = file.size();
    if (size >= limits.appLogLimit && !file.seek(size - limits.appLogLimit))
        fail(QStringLiteral("%1: %2").arg(source, file.errorString()));
    copyRedacted(file, destination, limits);
}

bool namesRunScaleEvent(const QByteArray& line)
{
    static const char* const events[]
        = {"run_start", "run_config", "run_end", "environment", "phase_start", "phase_end", "music_script_queued",
            "music_script_start", "music_script_end", "library_profile", "library_batch_failed", "batch_end",
            "heartbeat", "network_stats", "rollback_state", "itunes_rate_limited", "access_request", "access_stopped"};
    for (const char* event : events) {
        if (line.contains(QByteArray("\"event\":\"") + event + '"'))
            return true;
    }
    return false;
}

bool hasRunScaleMarker(const QByteArray& line)
{
    static const char* const markers[]
        = {"ERROR", "WARN", "Traceback", "ACCESS_STOPPED", "PROGRESS: =====", "INFO: =====", "Library contains",
            "in one pass", "Restored album protection", "Album Protection", "Runner outcome", "Adaptive batch",
            "Auto thread tuning", "Network in the last minute", "Apple developer token"};
    for (const char* marker : markers) {
        if (line.contains(marker))
            return true;
    }
    return false;
}

// A traceback keeps its indented lines and the first line after them.
bool isKeyLine(const QByteArray& line, bool& inTraceback)
{
    if (line.contains("Traceback")) {
        inTraceback = true;
        return true;
    }
    if (inTraceback) {
        inTraceback = line.contains("]   ");
        return true;
    }
    if (line.contains("DIAGNOSTIC|"))
        return namesRunScaleEvent(line);
    return hasRunScaleMarker(line);
}

QString operatingSystemText()
{
    return QStringLiteral("%1 (%2 %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

void writeBundleInfo(const QString& path, const Report& report)
{
    const QJsonObject info{
        {QStringLiteral("created_at"), platform::clock().now().toUTC().toString(Qt::ISODate)},
        {QStringLiteral("app_version"), currentProducerVersion()},
        {QStringLiteral("app_build"), currentBuildNumber()},
        {QStringLiteral("os"), operatingSystemText()},
        {QStringLiteral("included_files"), QJsonArray::fromStringList(report.includedFiles)},
        {QStringLiteral("trimmed_logs"), QJsonArray::fromStringList(report.trimmedLogs)},
        {QStringLiteral("trim_rule"), QString::fromLatin1(TrimRule)},
    };
    QFile file(path);
    const QByteArray json = QJsonDocument(info).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(json) != json.size())
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

} // namespace

QString logsFolder() { return appSupportDirectory() + QStringLiteral("/Logs"); }

QString exportedLine(const Report& report)
{
    QStringList quoted;
    for (const QString& name : report.trimmedLogs)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return QStringLiteral("[Diagnostics] Exported %1 files; trimmed: [%2]")
        .arg(report.includedFiles.size())
        .arg(quoted.join(QStringLiteral(", ")));
}

QString defaultArchiveName(const QDateTime& localTime)
{
    return QStringLiteral("Sorvi-diagnostics-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".zip");
}

QStringList recentRunLogs(const QString& folder, int limit)
{
    QFileInfoList logs;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(QLatin1String("sorvi_")) && entry.suffix() == QLatin1String("log"))
            logs.append(entry);
    }
    std::stable_sort(logs.begin(), logs.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    QStringList paths;
    for (qsizetype i = 0; i < logs.size() && i < limit; ++i)
        paths.append(logs[i].filePath());
    return paths;
}

void writeKeyLineExtract(
    const QString& source, const QString& destination, std::uint64_t sourceSize, const Limits& limits)
{
    QFile file;
    openSource(file, source);
    Output out(destination, limits.bufferBytes);
    out.writeText(QStringLiteral("=== Sorvi key-line extract of %1 (%2 MB) ===")
                      .arg(QFileInfo(source).fileName())
                      .arg(sourceSize / 1048576));
    out.writeText(QStringLiteral("=== head: first %1 lines ===").arg(limits.headLines));

    LineRedaction redaction;
    qint64 lineCount = 0;
    qint64 middleKept = 0;
    bool inTraceback = false;
    QList<QByteArray> ring;
    ring.reserve(std::min(limits.tailLines, 65536));
    qsizetype ringStart = 0;
    forEachLine(file, limits, [&](const QByteArray& line) {
        ++lineCount;
        if (lineCount <= limits.headLines) {
            out.write(redaction.redact(line));
            if (lineCount == limits.headLines)
                out.writeText(QStringLiteral("=== middle: run-scale and error lines only ==="));
            return;
        }
        // A key spanning lines is followed in file order, before lines are
        // kept or dropped.
        const QByteArray carried = redaction.carry(line);
        if (ring.size() < limits.tailLines) {
            ring.append(carried);
            return;
        }
        const QByteArray displaced = std::exchange(ring[ringStart], carried);
        ringStart = (ringStart + 1) % limits.tailLines;
        if (isKeyLine(displaced, inTraceback)) {
            out.write(LineRedaction::finish(displaced));
            ++middleKept;
        }
    });
    const qint64 displaced = std::max<qint64>(0, lineCount - limits.headLines - ring.size());
    out.writeText(QStringLiteral("=== tail: last %1 lines (middle kept %2 of %3) ===")
                      .arg(ring.size())
                      .arg(middleKept)
                      .arg(displaced));
    for (qsizetype i = 0; i < ring.size(); ++i)
        out.write(LineRedaction::finish(ring[(ringStart + i) % ring.size()]));
    out.close();
}

Report build(const QString& destination, const QString& logs, const Limits& limits)
{
    // Private from the start: the copies are only as safe as their folder.
    const QString root = (limits.stagingParent.isEmpty() ? QDir::tempPath() : limits.stagingParent)
        + QStringLiteral("/Sorvi-diagnostics-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkdir(root, PrivateFolder))
        fail(QStringLiteral("Could not create %1.").arg(root));
    const auto removeStaging = qScopeGuard([&root] { QDir(root).removeRecursively(); });
    QString name = QFileInfo(destination).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Sorvi-diagnostics");
    const QString bundle = root + QLatin1Char('/') + name;
    if (!QDir().mkdir(bundle, PrivateFolder))
        fail(QStringLiteral("Could not create %1.").arg(bundle));

    Report report;
    for (const QString& log : recentRunLogs(logs, limits.runLogCount)) {
        const QFileInfo info(log);
        const QString fileName = info.fileName();
        if (info.size() > limits.runLogLimit) {
            const QString extract = fileName.chopped(4) + QStringLiteral(".key.log");
            writeKeyLineExtract(log, bundle + QLatin1Char('/') + extract, std::uint64_t(info.size()), limits);
            report.includedFiles.append(extract);
            report.trimmedLogs.append(fileName);
        } else {
            copyRedactedFile(log, bundle + QLatin1Char('/') + fileName, limits);
            report.includedFiles.append(fileName);
        }
        const QFileInfo summary(log.chopped(3) + QStringLiteral("summary.json"));
        if (summary.exists() && !summary.isSymLink()) {
            copySummary(summary.filePath(), bundle + QLatin1Char('/') + summary.fileName(), limits);
            report.includedFiles.append(summary.fileName());
        }
    }
    const QFileInfo appLog(logs + QStringLiteral("/app.log"));
    if (appLog.exists() && !appLog.isSymLink()) {
        copyAppLogTail(appLog.filePath(), bundle + QStringLiteral("/app.log"), limits);
        report.includedFiles.append(QStringLiteral("app.log"));
    }
    writeBundleInfo(bundle + QStringLiteral("/bundle_info.json"), report);

    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        fail(QStringLiteral("Could not replace %1.").arg(destination));
    const QString archive = root + QStringLiteral("/archive.zip");
    platform::ProcessRequest request;
    request.program = platform::toolPath(QStringLiteral("zip"));
    request.arguments = {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), archive, name};
    request.workingDirectory = root;
    const platform::ProcessResult result = platform::processLauncher().run(request);
    if (!result.started)
        fail(result.errorString);
    if (result.crashed || result.exitCode != 0) {
        const int status = result.crashed ? -1 : result.exitCode;
        fail(QStringLiteral("zip exited with %1").arg(status), status);
    }
    if (!QFile::copy(archive, destination))
        fail(QStringLiteral("Could not write %1.").arg(destination));
    report.archive = destination;
    return report;
}

} // namespace sorvi::DiagnosticBundle
