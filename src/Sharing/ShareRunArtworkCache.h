#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace sorvi {

// The artwork the run in progress already downloaded, kept for its poster:
// bounded in bytes and count, evicting what charts least. Keyed by the
// normalised artwork URL. Every operation holds one lock; any thread.
class ShareRunArtworkCache
{
public:
    static constexpr qsizetype MaxImageBytes = 7'999'999;
    static constexpr qint64 MaxTotalBytes = 24'000'000;
    static constexpr qsizetype MaxImages = 64;

    // popularityIndexPath: the chart index whose ranks decide eviction,
    // read once on the first eviction.
    explicit ShareRunArtworkCache(QString popularityIndexPath);
    static ShareRunArtworkCache& shared();

    QUuid beginRun();
    void store(const QByteArray& data, const QString& url, const QUuid& run);
    std::optional<QByteArray> take(const QString& url);
    void endRun(const QUuid& run);
    QUuid current() const;

    // For tests: the keys held, oldest first, and their total size.
    QStringList keys() const;
    qint64 byteCount() const;

private:
    void clearLocked();
    const QHash<QString, qint64>& popularityLocked();

    const QString m_popularityIndexPath;
    mutable QMutex m_lock;
    QUuid m_current = QUuid::createUuid();
    QHash<QString, QByteArray> m_images;
    QStringList m_order;
    qint64 m_byteCount = 0;
    std::optional<QHash<QString, qint64>> m_popularity;
};

} // namespace sorvi
