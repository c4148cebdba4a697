#include "Stores/GuardedStoreWrite.h"

#include "Common/FileIO.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"
#include "platform/Clock.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace sorvi::GuardedStoreWrite {

bool replace(
    const QString& path, const QString& label, const QJsonObject& object, Previous previous, const QString& logTag)
{
    return replace(path, label, QJsonDocument(object).toJson(QJsonDocument::Compact), previous, logTag);
}

bool replace(
    const QString& path, const QString& label, const QByteArray& json, Previous previous, const QString& logTag)
{
    return replace(path, label, wholeContents(json), previous, logTag);
}

bool replace(const QString& path, const QString& label, const FileContentWriter& json, Previous previous,
    const QString& logTag, const std::optional<platform::FileIdentity>& checked)
{
    bool keepAside = previous == Previous::Unusable;
    if (QFileInfo::exists(path)) {
        // A long queue's file is hundreds of megabytes, read and parsed just
        // before; any other file there is read and checked.
        if (!checked || platform::fileIdentity(path) != checked) {
            const auto bytes = readWholeFile(path);
            if (bytes && !PersistentStoreVersion::check(*bytes, label, path))
                return false;
            keepAside = keepAside || !bytes;
        }
        if (keepAside && StoreFile::keepUnreadableAside(path, logTag).isEmpty())
            return false;
    }
    return StoreFile::writeJson(path, json, logTag);
}

double nowSeconds() { return static_cast<double>(platform::clock().now().toMSecsSinceEpoch()) / 1000.0; }

} // namespace sorvi::GuardedStoreWrite
