#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace sorvi {

// The running build's stamps, read from the information dictionary on every
// call.
qint64 currentBuildNumber();
QString currentProducerVersion();

std::optional<qint64> buildNumberFromJSONValue(const QJsonValue& value);
std::optional<qint64> buildNumberFromProducerVersion(const std::optional<QString>& text);

QString newerBuildMessage(const std::optional<QString>& file, const QString& label,
    const std::optional<QString>& producerVersion, qint64 producerBuild);

// The newer-build guard: false when the store file was written by a newer
// build than this one (reported once per file and stored build).
namespace PersistentStoreVersion {
bool check(const QByteArray& data, const QString& label, const QString& file);
// The same for a file already parsed.
bool check(const QJsonObject& object, const QString& label, const QString& file);
} // namespace PersistentStoreVersion

namespace PersistentStoreVersionMonitor {
// Logs and announces a refusal once per key (the trimmed message when no key
// is given). Must not be called from the monitor queue.
void report(const QString& message, const std::optional<QString>& key = std::nullopt);
} // namespace PersistentStoreVersionMonitor

} // namespace sorvi
