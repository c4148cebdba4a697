#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSslConfiguration>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

class ShareRunArtworkCache;

// Artwork bytes for the share sheet by URL: from memory, then taken out of
// the run's cache, last one download from the catalogue artwork host.
// Serialised by a mutex; downloads run on its workers outside the lock.
class ShareArtworkStore
{
public:
    static constexpr qint64 MaxImageBytes = 7'999'999;
    static constexpr qsizetype MemoryLimit = 60;

    struct Environment
    {
        ShareRunArtworkCache* runCache = nullptr;
        int timeoutMs = 6000;
        std::optional<QSslConfiguration> ssl;
    };

    explicit ShareArtworkStore(Environment environment);
    static ShareArtworkStore& shared();

    // Never fails: none for every failure.
    QFuture<std::optional<QByteArray>> image(const QString& url);
    void reset();

    // The catalogue template placeholders filled for a 300 x 300 JPEG.
    static QString filledTemplate(const QString& url);

private:
    std::optional<QByteArray> imageNow(const QString& url, const std::function<bool()>& cancelled);

    Environment m_environment;
    QThreadPool m_pool;
    QMutex m_mutex;
    QHash<QString, QByteArray> m_images;
    QUuid m_generation = QUuid::createUuid();
};

} // namespace sorvi
