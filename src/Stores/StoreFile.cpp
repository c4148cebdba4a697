#include "Stores/StoreFile.h"

#include "Common/AppLog.h"
#include "Common/FileIO.h"
#include "Stores/PersistentStoreVersion.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace sorvi::StoreFile {

void stamp(QJsonObject& object, int schemaVersion)
{
    object.insert(QString::fromLatin1(VersionKey), schemaVersion);
    object.insert(QString::fromLatin1(ProducerVersionKey), currentProducerVersion());
    object.insert(QString::fromLatin1(ProducerBuildKey), currentBuildNumber());
}

LoadResult load(const QString& path, const QString& label)
{
    LoadResult result;
    if (!QFileInfo::exists(path))
        return result;
    auto data = readWholeFile(path);
    if (!data) {
        result.status = LoadStatus::Unreadable;
        return result;
    }
    if (!PersistentStoreVersion::check(*data, label, path)) {
        result.status = LoadStatus::Refused;
        return result;
    }
    result.status = LoadStatus::Loaded;
    result.data = std::move(*data);
    return result;
}

std::optional<QJsonObject> parseObject(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool writeObject(const QString& path, const QJsonObject& object, const QString& logTag)
{
    return writeJson(path, QJsonDocument(object).toJson(QJsonDocument::Compact), logTag);
}

bool writeJson(const QString& path, const QByteArray& json, const QString& logTag)
{
    return writeJson(path, wholeContents(json), logTag);
}

bool writeJson(const QString& path, const FileContentWriter& json, const QString& logTag)
{
    QString error;
    if (writeFileAtomically(path, json, &error))
        return true;
    AppLog::write(
        logTag + QStringLiteral("Failed to write ") + QFileInfo(path).fileName() + QStringLiteral(": ") + error);
    return false;
}

QString keepUnreadableAside(const QString& path, const QString& logTag)
{
    const QString aside = keepFileAside(path);
    if (aside.isEmpty())
        AppLog::write(logTag + QStringLiteral("Could not keep unreadable ") + QFileInfo(path).fileName()
            + QStringLiteral(" aside"));
    else
        AppLog::write(logTag + QStringLiteral("Kept unreadable ") + QFileInfo(path).fileName()
            + QStringLiteral(" aside as ") + QFileInfo(aside).fileName());
    return aside;
}

QSet<QString> trimmedIDs(const QSet<QString>& persistentIDs)
{
    QSet<QString> ids;
    for (const QString& id : persistentIDs) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty())
            ids.insert(trimmed);
    }
    return ids;
}

} // namespace sorvi::StoreFile
