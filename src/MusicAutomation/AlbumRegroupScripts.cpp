/*
 * Forms the boundary to the Music app and its database: it builds script text, runs it through
 * JXARunner and decodes the JSON answer into records. The snapshot script supplies the library
 * that a regroup plans from, and the mutation script toggles or restores the flags of one Pending
 * record. An answer that does not decode is thrown as invalid output instead of being taken as an
 * empty result. Mutation runs also share a lock file, which must exist before the script starts.
 */
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "platform/MusicLibraryDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sorvi {
namespace {

constexpr double snapshotTimeLimitSeconds = 180;

QString scriptText(const QString& name)
{
    return builtInScriptText(
        QStringLiteral(":/MusicAutomation/Scripts/") + name, QStringLiteral("SorviMusicGUI.AlbumRegroup"));
}

// Creates the writer lock file when it is missing, never replacing one that
// appeared meanwhile (its lock may be held by a running writer).
void ensureWriterLockFile(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_EXCL makes the creation fail if the file exists by now, and the mode gives access to the
    // owner alone. The descriptor is closed at once, because the script opens the file and takes
    // the lock itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw DomainError(QStringLiteral("NSPOSIXErrorDomain"), errno,
            QStringLiteral("Could not create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    ::close(fd);
}

} // namespace

RegroupLibrary AlbumRegroupService::readLibrarySnapshot()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The timer covers both the script run and the decoding, so the logged time is the full cost
    // of a snapshot.
    const QString output
        = JXARunner::run(scriptText(QStringLiteral("regroup_snapshot.js")), false, snapshotTimeLimitSeconds);
    DecodingError error;
    auto library = regroupjson::decodeText<RegroupLibrary>(output.toUtf8(), &error);
    if (!library)
        throw DirtyTrackToolError::invalidOutput(
            QStringLiteral("The library snapshot could not be read: %1").arg(error.message()));
    // The size is cast because %d expects an int and the list size is a wider type.
    AppLog::write(QString::asprintf("[CompilationNudge] snapshot %d tracks in %.1fs",
        static_cast<int>(library->tracks.size()), static_cast<double>(elapsed.elapsed()) / 1000.0));
    return *library;
}

AlbumMap AlbumRegroupService::readAlbumMap() { return platform::musicLibraryDatabase().albumMap(); }

int AlbumRegroupService::mutationTimeLimitSeconds(qsizetype trackCount)
{
    // Five seconds a track, but at least a minute: 1 or 12 tracks get 60 seconds, 13 get 65 and
    // 100 get 500.
    return static_cast<int>(std::max<qsizetype>(60, 5 * trackCount));
}

// Puts a prefix of constants before the script body, which can then read payload and recovery as
// plain names. The order matters: the lock comes first, so a script that cannot get it throws
// before it reaches the body and changes no flag.
QString AlbumRegroupService::mutationScript(const Pending& pending, bool recovery, const QString& writerLockPath)
{
    // Values enter the program only as a JSON string literal and a Base64
    // literal, so no text from the library can change what the script does.
    const QString pathLiteral = QString::fromUtf8(regroupjson::scalarText(writerLockPath));
    QString prefix;
    prefix += QStringLiteral("ObjC.import('Foundation');\n");
    prefix += QStringLiteral("ObjC.bindFunction('flock', ['int', ['int', 'int']]);\n");
    // The handle is opened for updating, which does not create a missing file; it would be nil and
    // the check below would throw. The constant also keeps the handle, and with it the lock, for
    // the rest of the script.
    prefix += QStringLiteral("const writerLock = $.NSFileHandle.fileHandleForUpdatingAtPath(%1);\n").arg(pathLiteral);
    prefix += QStringLiteral("if (!writerLock || writerLock.isNil() || $.flock(writerLock.fileDescriptor, 6) !== 0) {\n"
                             "    throw new Error('Previous regroup writer is still stopping. Try recovery again.');\n"
                             "}\n");
    prefix += QStringLiteral("const payload = %1;\n").arg(base64JsonExpression(regroupjson::encode(pending)));
    prefix += QStringLiteral("const recovery = %1;\n").arg(recovery ? QStringLiteral("true") : QStringLiteral("false"));
    return prefix + scriptText(QStringLiteral("regroup_mutation.js"));
}

// Serves both the nudge and recovery. A normal return means only that an answer was decoded;
// callers must still look at restored, error and gone.
AlbumRegroupService::MutationResult AlbumRegroupService::runMutationScript(const Pending& pending, bool recovery)
{
    const QString lockPath = writerLockURL();
    ensureWriterLockFile(lockPath);
    const QString output = JXARunner::run(
        mutationScript(pending, recovery, lockPath), true, mutationTimeLimitSeconds(pending.tracks.size()));
    DecodingError error;
    auto result = regroupjson::decodeText<MutationResult>(output.toUtf8(), &error);
    if (!result)
        throw DirtyTrackToolError::invalidOutput(
            QStringLiteral("The regroup script's answer could not be read: %1").arg(error.message()));
    return *result;
}

} // namespace sorvi
