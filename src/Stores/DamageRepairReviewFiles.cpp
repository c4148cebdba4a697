#include "Stores/DamageRepairReviewFiles.h"

#include "Common/FileIO.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace sorvi::reviewfiles {

QString guardLabel(const QString& fileName)
{
    return QStringLiteral("damage review store (") + fileName + QLatin1Char(')');
}

LoadedPayload loadPayload(const QString& path, const QString& label)
{
    LoadedPayload loaded;
    loaded.payload.version = 1;
    loaded.payload.producerVersion = currentProducerVersion();
    loaded.payload.producerBuild = currentBuildNumber();
    // On the store's queue no write of the file is under way.
    removeInterruptedWrites(path, logTag);
    const auto identity = platform::fileIdentity(path);
    auto file = StoreFile::load(path, label);
    switch (file.status) {
    case StoreFile::LoadStatus::Missing:
    case StoreFile::LoadStatus::Refused:
        break;
    case StoreFile::LoadStatus::Unreadable:
        loaded.previous = GuardedStoreWrite::Previous::Unusable;
        break;
    case StoreFile::LoadStatus::Loaded: {
        if (identity && platform::fileIdentity(path) == identity)
            loaded.checked = identity;
        // The file's bytes, its document and its records are each as large
        // as a long queue: each goes as soon as the next is made.
        auto object = StoreFile::parseObject(std::exchange(file.data, {}));
        auto payload = object ? DamageRepairReviewStorePayload::fromJson(*object) : std::nullopt;
        object.reset();
        if (payload)
            loaded.payload = std::move(*payload);
        else
            loaded.previous = GuardedStoreWrite::Previous::Unusable;
        break;
    }
    }
    return loaded;
}

LoadedPayload loadPayload(DamageRepairReviewScope scope)
{
    const QString name = pendingFileName(scope);
    return loadPayload(DamageRepairReviewStore::pendingFileURL(scope), guardLabel(name));
}

QHash<QString, DamageRepairReviewRecord> takeRecentRecords(LoadedPayload& loaded, int days)
{
    const qint64 window = static_cast<qint64>(std::max(days, 1)) * 24 * 60 * 60;
    const double cutoff = GuardedStoreWrite::nowSeconds() - static_cast<double>(window);
    QList<DamageRepairReviewRecord>& items = loaded.payload.items;
    // The records are moved, not copied: a long queue's are large.
    const QHash<QString, qsizetype> latest = latestIndexPerTrack(items, cutoff);
    QHash<QString, DamageRepairReviewRecord> byID;
    byID.reserve(latest.size());
    for (auto it = latest.cbegin(); it != latest.cend(); ++it)
        byID.insert(it.key(), std::move(items[it.value()]));
    items.clear();
    return byID;
}

void writePayload(const QList<DamageRepairReviewRecord>& records, const QString& path, const QString& label,
    GuardedStoreWrite::Previous previous)
{
    QList<const DamageRepairReviewRecord*> order;
    order.reserve(records.size());
    for (const DamageRepairReviewRecord& record : records)
        order.append(&record);
    writePayload(order, path, label, previous);
}

void writePayload(const QList<const DamageRepairReviewRecord*>& records, const QString& path, const QString& label,
    GuardedStoreWrite::Previous previous, const std::optional<platform::FileIdentity>& checked)
{
    writePayload(
        records.size(), [&records](qsizetype i) { return records[i]->toJson(); }, path, label, previous, checked);
}

void writePayload(qsizetype count, const std::function<QJsonObject(qsizetype)>& recordAt, const QString& path,
    const QString& label, GuardedStoreWrite::Previous previous, const std::optional<platform::FileIdentity>& checked)
{
    // Encoded a record at a time and handed to the file in pieces: a long
    // queue's document, or even its whole text, would take many times the
    // memory its records do. The bytes are those of the whole payload as
    // one document, whose keys come in order ("items" first).
    QJsonObject envelope;
    StoreFile::stamp(envelope, 1);
    const QByteArray rest = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    const auto write = [&](QIODevice& file) {
        constexpr qsizetype PieceSize = qsizetype(1) << 20;
        QByteArray piece;
        piece.reserve(PieceSize + PieceSize / 4);
        const auto flushed = [&file, &piece] {
            const bool written = file.write(piece) == piece.size();
            piece.resize(0);
            return written;
        };
        piece += "{\"items\":[";
        for (qsizetype i = 0; i < count; ++i) {
            if (i > 0)
                piece += ',';
            piece += QJsonDocument(recordAt(i)).toJson(QJsonDocument::Compact);
            if (piece.size() >= PieceSize && !flushed())
                return false;
        }
        piece += "],";
        piece += QByteArrayView(rest).sliced(1);
        return flushed();
    };
    GuardedStoreWrite::replace(path, label, write, previous, logTag, checked);
}

} // namespace sorvi::reviewfiles
