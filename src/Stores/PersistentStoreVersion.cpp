/*
 * Decides whether stored JSON was written by a newer build than the running one, and reports each
 * such file and build once per process. check takes the build from "producer_build", falls back to
 * "producer_version", and compares it with currentBuildNumber. When either number is unknown the
 * data is accepted, so true means only "not known to be newer". A refusal is passed to the
 * monitor, whose serial queue guards the set of keys already reported.
 */
#include "Stores/PersistentStoreVersion.h"

#include "Common/AppEvents.h"
#include "Common/AppLog.h"
#include "Common/DecimalInteger.h"
#include "Common/SerialQueue.h"
#include "platform/BuildInfo.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace sorvi {
namespace {

QString infoText(const char* key)
{
    const QVariant value = platform::infoValue(QString::fromLatin1(key));
    return value.metaType().id() == QMetaType::QString ? value.toString().trimmed() : QString();
}

SerialQueue& monitorQueue()
{
    static SerialQueue queue(QStringLiteral("SorviMusicGUI.PersistentStoreVersionMonitor"));
    return queue;
}

// Has no lock of its own, so it may be touched only from a job on monitorQueue().
QSet<QString>& reportedKeys()
{
    static QSet<QString> keys;
    return keys;
}

} // namespace

// Returns 0 when the build is missing or not a number, and check then accepts stored data because
// it has nothing to compare with.
qint64 currentBuildNumber()
{
    const QString text = infoText(platform::InfoKey::Version);
    if (text.isEmpty())
        return 0;
    return parseDecimalInteger(text).value_or(0);
}

// Joins the two values in the form buildNumberFromProducerVersion can read back: "1.4" and "210"
// give "1.4+210". If the build is missing or equal to the short version, the short version stands
// alone.
QString currentProducerVersion()
{
    const QString shortVersion = infoText(platform::InfoKey::ShortVersion);
    const QString build = infoText(platform::InfoKey::Version);
    if (!shortVersion.isEmpty()) {
        if (build.isEmpty() || build == shortVersion)
            return shortVersion;
        return shortVersion + QLatin1Char('+') + build;
    }
    return build.isEmpty() ? QStringLiteral("0") : build;
}

// Accepts a whole, non-negative number or a string of digits. Negative numbers, fractions and
// other types give no build, which lets check try the version text.
std::optional<qint64> buildNumberFromJSONValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        // Qt keeps integers that fit 64 bits exactly; doubles must be whole.
        const QVariant variant = value.toVariant();
        if (variant.metaType().id() == QMetaType::LongLong) {
            const qint64 integer = variant.toLongLong();
            return integer >= 0 ? std::optional<qint64>(integer) : std::nullopt;
        }
        const double number = value.toDouble();
        // The bound is 2 to the power 63. A double that large does not fit qint64, and casting it
        // would be undefined behaviour.
        if (std::isfinite(number) && number >= 0 && std::floor(number) == number && number < 9.2233720368547758e18)
            return static_cast<qint64>(number);
        return std::nullopt;
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return parseDecimalDigits(text);
    }
    return std::nullopt;
}

std::optional<qint64> buildNumberFromProducerVersion(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text that is a plain number is taken as the build. Otherwise only digits after a plus sign
    // at the very end count, so "1.4+210" gives 210 and "1.4" gives nothing.
    if (auto digits = buildNumberFromJSONValue(QJsonValue(trimmed)))
        return digits;
    static const QRegularExpression suffix(
        QStringLiteral(R"(\+(\d+)\s*$)"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = suffix.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    return parseDecimalDigits(match.captured(1));
}

QString newerBuildMessage(const std::optional<QString>& file, const QString& label,
    const std::optional<QString>& producerVersion, qint64 producerBuild)
{
    const QString name = file ? QFileInfo(*file).fileName() : label;
    const QString suffix = producerVersion ? QStringLiteral(" (") + *producerVersion + QLatin1Char(')') : QString();
    return QStringLiteral("Persistent data \"") + name + QStringLiteral("\" was created by newer Sorvi build ")
        + QString::number(producerBuild) + suffix + QStringLiteral(". Current build is ")
        + QString::number(currentBuildNumber())
        + QStringLiteral(". Sorvi skipped reusing this file to avoid incompatible behavior. Please update Sorvi.");
}

// Data that is not a JSON object passes, because it names no producer. Callers still have to parse
// and validate it themselves.
bool PersistentStoreVersion::check(const QByteArray& data, const QString& label, const QString& file)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return true;
    return check(document.object(), label, file);
}

bool PersistentStoreVersion::check(const QJsonObject& object, const QString& label, const QString& file)
{
    std::optional<QString> storedVersion;
    if (const QJsonValue version = object.value(QStringLiteral("producer_version")); version.isString()) {
        const QString trimmed = version.toString().trimmed();
        if (!trimmed.isEmpty())
            storedVersion = trimmed;
    }
    // "producer_build" wins when both members are usable; the version text is read only if it
    // yields no number.
    std::optional<qint64> storedBuild = buildNumberFromJSONValue(object.value(QStringLiteral("producer_build")));
    if (!storedBuild)
        storedBuild = buildNumberFromProducerVersion(storedVersion);
    if (!storedBuild)
        return true;

    // An equal build is accepted. With 210 stored, build 205 refuses the data while 210 and 211
    // accept it.
    const qint64 current = currentBuildNumber();
    if (current <= 0 || current >= *storedBuild)
        return true;

    // The key joins path and build, so repeated checks of one file stay quiet, but a still newer
    // build writing the same file is reported again.
    const QString key = QFileInfo(file).absoluteFilePath() + QStringLiteral("|build:") + QString::number(*storedBuild);
    PersistentStoreVersionMonitor::report(newerBuildMessage(file, label, storedVersion, *storedBuild), key);
    return false;
}

void PersistentStoreVersionMonitor::report(const QString& message, const std::optional<QString>& key)
{
    const QString text = message.trimmed();
    if (text.isEmpty())
        return;
    // Without a key the message itself serves, so identical texts are reported once.
    const QString dedupeKey = key.value_or(text);
    // Lookup and insertion happen in one job on the queue, so two threads reporting the same key
    // cannot both get through.
    monitorQueue().sync([&] {
        if (reportedKeys().contains(dedupeKey))
            return;
        reportedKeys().insert(dedupeKey);
        AppLog::write(QStringLiteral("[PersistentStoreVersion] ") + text);
        AppEvents::postPersistentStoreVersionMismatch(text);
    });
}

} // namespace sorvi
