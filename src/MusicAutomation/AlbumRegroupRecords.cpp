/*
 * Keeps the regroup's state on disk: one recovery record and a map of receipts, both JSON files in
 * the application support folder. Writes of either go through one helper that replaces the file
 * and returns only after fsync has succeeded; failures are thrown as DomainError. Reading receipts
 * is forgiving instead, because they only let a later run skip work. The receipt key tells which
 * album is meant and the signature tells what state its tracks were in, so the regroup can compare
 * an album with its last run.
 */
#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "MusicAutomation/AlbumRegroupService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sorvi {
namespace {

const QString errorDomain = QStringLiteral("SorviMusicGUI.AlbumRegroup");
constexpr double receiptLifetimeSeconds = 86400;

[[noreturn]] void fail(qint64 code, const QString& description) { throw DomainError(errorDomain, code, description); }

// Replace the file in one step, then make it reach storage before anything
// relies on it (the recovery record must survive a crash that follows).
void writeDurably(const QByteArray& data, const QString& destination)
{
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        fail(EIO, QStringLiteral("Could not create the folder %1.").arg(folder));
    QString error;
    if (!writeFileAtomically(destination, data, &error))
        fail(EIO, QStringLiteral("Could not write %1: %2").arg(destination, error));
    // The file is opened again by name because the write helper hands back no descriptor, and
    // fsync needs one.
    const int fd = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, QStringLiteral("Could not open %1: %2").arg(destination, QString::fromLocal8Bit(strerror(errno))));
    if (::fsync(fd) != 0) {
        // Saved before close, which may overwrite errno; the error has to tell why fsync failed.
        const int code = errno;
        ::close(fd);
        fail(code, QStringLiteral("Could not flush %1: %2").arg(destination, QString::fromLocal8Bit(strerror(code))));
    }
    ::close(fd);
}

} // namespace

const QStringList& regroupSnapshotProperties()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QStringList names{QStringLiteral("name"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("albumArtist"), QStringLiteral("composer"), QStringLiteral("sortName"),
        QStringLiteral("sortArtist"), QStringLiteral("sortAlbum"), QStringLiteral("sortAlbumArtist"),
        QStringLiteral("sortComposer"), QStringLiteral("compilation"), QStringLiteral("discNumber"),
        QStringLiteral("trackNumber"), QStringLiteral("discCount"), QStringLiteral("trackCount"),
        QStringLiteral("duration"), QStringLiteral("year")};
    return names;
}

QString AlbumRegroupService::pendingRecordURL()
{
    return appSupportDirectory() + QStringLiteral("/regroup_pending.json");
}

QString AlbumRegroupService::receiptsURL() { return appSupportDirectory() + QStringLiteral("/regroup_receipts.json"); }

QString AlbumRegroupService::writerLockURL() { return appSupportDirectory() + QStringLiteral("/regroup_writer.lock"); }

// Tests only that the file exists. A damaged record counts as pending too; recoverPending reads
// and checks it.
bool AlbumRegroupService::hasPendingRecovery() { return QFileInfo::exists(pendingRecordURL()); }

void AlbumRegroupService::writePending(const Pending& pending, const QString& destination)
{
    writeDurably(regroupjson::encode(pending), destination);
}

// The object is put together by hand from encoded pieces, with keys passed through scalarText so
// that they are quoted as JSON strings. An empty map gives {}.
void AlbumRegroupService::writeReceipts(const Receipts& receipts, const QString& destination)
{
    QByteArray out = "{";
    bool first = true;
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        out += regroupjson::scalarText(it.key());
        out += ':';
        out += regroupjson::encode(it.value());
    }
    out += '}';
    writeDurably(out, destination);
}

// All or nothing: a single entry that is not an object or does not decode discards the whole map.
// The price is only that albums may be nudged again.
AlbumRegroupService::Receipts AlbumRegroupService::readReceipts(const QString& source)
{
    const auto data = readWholeFile(source);
    if (!data)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return {};
    Receipts receipts;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject())
            return {};
        auto receipt = regroupjson::decode<Receipt>(it.value().toObject(), it.key(), nullptr);
        if (!receipt)
            return {};
        receipts.insert(it.key(), *receipt);
    }
    return receipts;
}

AlbumRegroupService::Receipts AlbumRegroupService::pruneReceipts(const Receipts& receipts, double now)
{
    Receipts kept;
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
        // With a lifetime of 86400 seconds, a receipt stamped 1000 is kept at 87399 and dropped at
        // 87400. A stamp later than now gives a negative age and is kept.
        if (now - it->timestamp < receiptLifetimeSeconds)
            kept.insert(it.key(), it.value());
    }
    return kept;
}

// Tracks A and B of library L give "L:A,B". The order counts: the same tracks listed as B, A give
// another key and so find no earlier receipt.
QString AlbumRegroupService::receiptKey(const QString& libraryID, const QList<RegroupTrack>& album)
{
    QStringList pids;
    pids.reserve(album.size());
    for (const RegroupTrack& track : album)
        pids.append(track.pid);
    return libraryID + QLatin1Char(':') + pids.join(QLatin1Char(','));
}

QString AlbumRegroupService::signature(const QList<RegroupTrack>& album)
{
    // Sorted keys everywhere, so the fingerprint does not depend on the
    // order in which a script listed the properties.
    QJsonArray tracks;
    for (const RegroupTrack& track : album)
        tracks.append(
            QJsonObject{{QStringLiteral("pid"), track.pid}, {QStringLiteral("fields"), stringMapToJson(track.fields)}});
    // Tracks stay in album order, so a changed field value, a changed track list or a new order
    // all change the signature.
    return QString::fromLatin1(QJsonDocument(tracks).toJson(QJsonDocument::Compact).toBase64());
}

} // namespace sorvi
