#include "Common/FileIO.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace sorvi {

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return data;
}

QString keepFileAside(const QString& path, const QString& suffixWord)
{
    const QString stamp = platform::clock().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString target = path + QLatin1Char('.') + suffixWord + QLatin1Char('-') + stamp;
    for (int attempt = 1; QFileInfo::exists(target); ++attempt)
        target = path + QLatin1Char('.') + suffixWord + QLatin1Char('-') + stamp + QLatin1Char('-')
            + QString::number(attempt);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace sorvi
