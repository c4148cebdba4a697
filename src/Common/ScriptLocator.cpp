#include "Common/ScriptLocator.h"

#include "Common/DecimalInteger.h"
#include "Common/DomainError.h"
#include "Common/LibrarySnapshot.h"
#include "Common/Localization.h"
#include "Common/UniqueStrings.h"
#include "platform/ProcessLauncher.h"
#include "platform/Resources.h"
#include "platform/ScriptTool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcessEnvironment>

#include <algorithm>

namespace sorvi {
namespace {

QMutex resolverMutex;
ScriptLocator::PythonResolver installedResolver;

std::optional<QString> resolvePython()
{
    ScriptLocator::PythonResolver resolver;
    {
        QMutexLocker lock(&resolverMutex);
        resolver = installedResolver;
    }
    if (!resolver)
        return std::nullopt;
    auto path = resolver();
    if (path && path->isEmpty())
        return std::nullopt;
    return path;
}

[[noreturn]] void missing(const QString& key, const QString& english)
{
    throw DomainError(QString::fromLatin1(ScriptLocator::ErrorDomain), ScriptLocator::MissingPieceCode,
        localizedStringWithDefault(key, std::nullopt, english));
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

} // namespace

void ScriptLocator::setPythonResolver(PythonResolver resolver)
{
    QMutexLocker lock(&resolverMutex);
    installedResolver = std::move(resolver);
}

QString ScriptLocator::runnerScriptURL()
{
    return platform::resourcePath(QStringLiteral("sorvim"), QStringLiteral("py"));
}

QString ScriptLocator::supervisorScriptURL()
{
    return platform::resourcePath(QStringLiteral("runner_lifecycle"), QStringLiteral("py"));
}

QString ScriptLocator::libraryTracksScriptURL()
{
    // In the script tool's own language.
    const QString name = QStringLiteral("get_library_tracks");
    const QString type = QStringLiteral("js");
    const QString inScripts = platform::resourcePath(name, type, QStringLiteral("scripts"));
    return inScripts.isEmpty() ? platform::resourcePath(name, type) : inScripts;
}

QStringList ScriptLocator::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isLineBreak(c))
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

LibraryTrackCount ScriptLocator::readLenient(const QString& text)
{
    LibraryTrackCount result;
    if (text.isEmpty())
        return result;
    QStringList lines = splitLines(text);
    const QString prefix = QStringLiteral("COUNT|");
    const bool hasCountLine = !lines.isEmpty() && lines.first().startsWith(prefix);
    if (hasCountLine) {
        const auto count = parseDecimalInteger(QStringView(lines.first()).mid(prefix.size()));
        result.count = count && *count >= 1 ? *count : 0;
        lines.removeFirst();
    }
    // Standard error is read apart, so every line here is the script's: IDs
    // are taken as they stand, not checked for form or case.
    QStringList ids = normalizedUniqueStrings(lines);
    result.persistentIDs = ids;
    if (!hasCountLine)
        result.count = ids.size();
    return result;
}

LibraryTrackCount ScriptLocator::countLibraryTracks(bool strict, int timeoutMs)
{
    const QString tracksScript = libraryTracksScriptURL();
    if (tracksScript.isEmpty())
        missing(QStringLiteral("script_locator_missing_library_tracks_script"),
            QStringLiteral("Missing get_library_tracks.js resource."));
    const auto python = resolvePython();
    const QString supervisor = supervisorScriptURL();
    if (!python || supervisor.isEmpty())
        missing(QStringLiteral("script_locator_missing_python_runtime"),
            QStringLiteral("Missing supervised Python runtime for Music.app reads."));

    // The script tool runs the script itself, under the supervisor that
    // ends it with the application.
    platform::ProcessRequest request;
    request.program = *python;
    request.arguments = platform::supervisedScriptToolArguments(supervisor, QCoreApplication::applicationPid())
        << tracksScript;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SORVIM_RUN_TIMEOUT"), QString());
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    request.environment = environment;
    request.timeoutMs = timeoutMs;

    const platform::ProcessResult result = platform::processLauncher().run(request);
    const QString processDomain = QString::fromLatin1(ProcessErrorDomain);
    if (!result.started)
        throw DomainError(processDomain, -1, result.errorString);
    if (result.timedOut)
        throw DomainError(processDomain, -1,
            localizedStringWithDefault(QStringLiteral("script_locator_library_read_timed_out"), std::nullopt,
                QStringLiteral("The Music library read did not finish within "
                               "%1 seconds and was stopped."))
                .arg(timeoutMs / 1000));

    const QString output = QString::fromUtf8(result.standardOutput).trimmed();
    if (result.crashed || result.exitCode != 0) {
        const QString combined
            = (QString::fromUtf8(result.standardOutput) + QString::fromUtf8(result.standardError)).trimmed();
        const int status = result.crashed ? -1 : result.exitCode;
        const QString description = !combined.isEmpty()
            ? combined
            : localizedStringWithDefault(QStringLiteral("script_locator_osascript_exit_status"), std::nullopt,
                QStringLiteral("osascript exited with status %1."))
                  .arg(status);
        throw DomainError(QString::fromLatin1(ErrorDomain), status, description);
    }
    if (strict) {
        const LibrarySnapshot snapshot = LibrarySnapshot::read(output);
        LibraryTrackCount count{
            snapshot.count, QStringList(snapshot.persistentIDs.cbegin(), snapshot.persistentIDs.cend())};
        count.persistentIDs.sort();
        return count;
    }
    return readLenient(output);
}

} // namespace sorvi
