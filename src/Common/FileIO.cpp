#include "Common/FileIO.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "platform/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace sorvi {

namespace {
QMutex faultMutex;
AtomicWriteFault installedFault;
RemovalFault installedRemovalFault;

std::optional<QString> injectedFault(const QString& path)
{
    AtomicWriteFault fault;
    {
        QMutexLocker lock(&faultMutex);
        fault = installedFault;
    }
    return fault ? fault(path) : std::nullopt;
}
} // namespace

void setRemovalFault(RemovalFault fault)
{
    QMutexLocker lock(&faultMutex);
    installedRemovalFault = std::move(fault);
}

PathRemoval removePath(const QString& path)
{
    PathRemoval result;
    result.path = path;
    const QFileInfo info(path);
    // A dangling link still names something to remove.
    if (!info.exists() && !info.isSymLink())
        return result;
    RemovalFault fault;
    {
        QMutexLocker lock(&faultMutex);
        fault = installedRemovalFault;
    }
    if (const auto error = fault ? fault(path) : std::nullopt) {
        result.outcome = PathRemoval::Outcome::failed;
        result.error = *error;
        return result;
    }
    // Links are removed themselves, never followed.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    const QFileInfo after(path);
    if (removed && !after.exists() && !after.isSymLink()) {
        result.outcome = PathRemoval::Outcome::removed;
    } else {
        result.outcome = PathRemoval::Outcome::failed;
        result.error = QStringLiteral("Could not remove “%1”.").arg(path);
    }
    return result;
}

void setAtomicWriteFault(AtomicWriteFault fault)
{
    QMutexLocker lock(&faultMutex);
    installedFault = std::move(fault);
}

bool writeFileAtomically(
    const QString& path, const QByteArray& data, QString* error, std::optional<QFileDevice::Permissions> permissions)
{
    return writeFileAtomically(path, wholeContents(data), error, permissions);
}

FileContentWriter wholeContents(const QByteArray& bytes)
{
    return [&bytes](QIODevice& file) { return file.write(bytes) == bytes.size(); };
}

bool writeFileAtomically(const QString& path, const FileContentWriter& writer, QString* error,
    std::optional<QFileDevice::Permissions> permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The temporary file is renamed over what the path names: through a
    // link that must be a regular file, never a device or a pipe, and a
    // dangling link's target is never created outside the data folder.
    const platform::ReplacementTarget target = platform::replacementTarget(path, appSupportDirectory());
    if (target.refused()) {
        AppLog::write(QStringLiteral("[Files] Nothing written: ") + target.refusal);
        if (error)
            *error = target.refusal;
        return false;
    }
    QSaveFile file(target.path);
    std::optional<QString> fault;
    if (!file.open(QIODevice::WriteOnly) || (permissions && !file.setPermissions(*permissions)) || !writer(file)
        || (fault = injectedFault(path)) || !file.commit()) {
        if (error)
            *error = fault ? *fault : file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QStringList removeInterruptedWrites(const QString& path, const QString& logTag)
{
    const QStringList removed = platform::removeInterruptedReplacements(path);
    for (const QString& leftover : removed)
        AppLog::write(logTag + QStringLiteral("Removed ") + QFileInfo(leftover).fileName()
            + QStringLiteral(" left by an interrupted write."));
    return removed;
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* error, qint64 maxBytes)
{
    platform::BoundedRead read = platform::readRegularFile(path, maxBytes);
    if (!read.ok()) {
        if (error)
            *error = read.error;
        return std::nullopt;
    }
    return std::move(read.data);
}

QString keepFileAside(const QString& path, const QString& suffixWord)
{
    return platform::moveAsideUniquely(path, suffixWord);
}

} // namespace sorvi
