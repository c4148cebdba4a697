#include "AIReview/AIReviewSession.h"

#include "AIReview/AIReviewProposal.h"
#include "AIReview/AIReviewTool.h"
#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

constexpr auto FileName = "session.json";
constexpr auto NewerVersionText = "Update Sorvi before changing newer AI review data.";
// Sessions are small; anything far larger is not ours.
constexpr qint64 ReadLimit = qint64(16) << 20;

std::optional<QJsonObject> readSession(const QString& folder)
{
    const auto bytes = readWholeFile(AIReviewSession::sessionFilePath(folder), nullptr, ReadLimit);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<qint64> integerMember(const QJsonObject& object, const QString& key)
{
    return AIReviewProposals::integer(object.value(key));
}

using AIReviewProposals::stringArray;

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

AIReviewSessionSettings AIReviewSessionSettings::withStoredSortSettings(
    QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode)
{
    const platform::UserDefaults& defaults = platform::UserDefaults::standard();
    AIReviewSessionSettings settings;
    settings.pids = std::move(pids);
    settings.languages = std::move(languages);
    settings.enhanced = enhanced;
    settings.hanFamilyMode = std::move(hanFamilyMode);
    settings.sortMetadataMode = defaults.stringValue(QString::fromLatin1(SettingKey::sortMetadataMode))
                                    .value_or(QStringLiteral("original_language"));
    const auto flag = [&](const char* key, bool fallback) {
        const QString name = QString::fromLatin1(key);
        return defaults.object(name).isValid() ? defaults.boolValue(name) : fallback;
    };
    settings.fillMissingSortFields = flag(SettingKey::fillMissingSortFields, false);
    settings.skipLocalUploadedTracks = flag(SettingKey::skipLocalUploadedTracks, true);
    return settings;
}

namespace AIReviewSession {

QString sessionFolder() { return appSupportDirectory() + QStringLiteral("/ai_review"); }

QString sessionFilePath(const QString& folder) { return folder + QLatin1Char('/') + QLatin1String(FileName); }

QJsonObject sessionObject(const AIReviewSessionSettings& settings, bool enabled)
{
    return QJsonObject{{QStringLiteral("version"), Version}, {QStringLiteral("enabled"), enabled},
        {QStringLiteral("pids"), QJsonArray::fromStringList(sorted(settings.pids))},
        {QStringLiteral("languages"), QJsonArray::fromStringList(settings.languages)},
        {QStringLiteral("enhanced"), settings.enhanced}, {QStringLiteral("han_family_mode"), settings.hanFamilyMode},
        {QStringLiteral("sort_metadata_mode"), settings.sortMetadataMode},
        {QStringLiteral("fill_missing_sort_fields"), settings.fillMissingSortFields},
        {QStringLiteral("skip_local_uploaded_tracks"), settings.skipLocalUploadedTracks}};
}

void writeSession(const AIReviewSessionSettings& settings, bool enabled, const QString& folder)
{
    const QString domain = QString::fromLatin1(AIReviewTool::ErrorDomain);
    if (!QDir().mkpath(folder))
        throw DomainError(domain, 2, QStringLiteral("Could not create the folder %1.").arg(folder));
    // The tracks and settings are the user's own: the folder is theirs alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Sessions are written one at a time: what a write cut short by a kill
    // left beside the file goes.
    removeInterruptedWrites(sessionFilePath(folder), QStringLiteral("[AIReview] "));
    if (const auto stored = readSession(folder)) {
        const auto version = integerMember(*stored, QStringLiteral("version"));
        if (version && *version > Version)
            throw DomainError(domain, 1,
                localizedStringWithDefault(
                    QStringLiteral("ai_review_newer_session"), std::nullopt, QString::fromLatin1(NewerVersionText)));
    }

    const QByteArray data = QJsonDocument(sessionObject(settings, enabled)).toJson(QJsonDocument::Indented);
    QString error;
    if (!writeFileAtomically(sessionFilePath(folder), data, &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DomainError(domain, 3, error);
}

bool storedSessionMatches(const AIReviewSessionSettings& settings, const QString& folder)
{
    const auto stored = readSession(folder);
    if (!stored)
        return false;
    const QJsonObject& s = *stored;
    if (s.value(QStringLiteral("enabled")) != QJsonValue(true))
        return false;
    const QStringList storedPIDs = stringArray(s.value(QStringLiteral("pids"))).value_or(QStringList());
    const QSet<QString> storedSet(storedPIDs.begin(), storedPIDs.end());
    if (storedSet != QSet<QString>(settings.pids.begin(), settings.pids.end()))
        return false;
    if (stringArray(s.value(QStringLiteral("languages"))) != settings.languages)
        return false;
    const auto boolEquals = [&](const char* key, bool wanted) {
        const QJsonValue value = s.value(QLatin1String(key));
        return value.isBool() && value.toBool() == wanted;
    };
    const auto stringEquals = [&](const char* key, const QString& wanted) {
        const QJsonValue value = s.value(QLatin1String(key));
        return value.isString() && value.toString() == wanted;
    };
    return boolEquals("enhanced", settings.enhanced) && stringEquals("han_family_mode", settings.hanFamilyMode)
        && stringEquals("sort_metadata_mode", settings.sortMetadataMode)
        && boolEquals("fill_missing_sort_fields", settings.fillMissingSortFields)
        && boolEquals("skip_local_uploaded_tracks", settings.skipLocalUploadedTracks);
}

QStringList sharedSessionPIDs(const QString& folder)
{
    const auto stored = readSession(folder);
    if (!stored || integerMember(*stored, QStringLiteral("version")) != std::optional<qint64>(Version)
        || stored->value(QStringLiteral("enabled")) != QJsonValue(true))
        return {};
    return stringArray(stored->value(QStringLiteral("pids"))).value_or(QStringList());
}

QByteArray connectionEntry(const QString& interpreter, const QString& serverScript, const QString& serviceBaseURL)
{
    const QJsonObject server{{QStringLiteral("command"), interpreter},
        {QStringLiteral("args"), QJsonArray{serverScript}},
        {QStringLiteral("env"),
            QJsonObject{{QStringLiteral("SORVIM_ISRC_BACKEND_URL"), serviceBaseURL},
                {QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8")},
                {QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1")}}}};
    const QJsonObject entry{{QStringLiteral("mcpServers"), QJsonObject{{QStringLiteral("sorvi"), server}}}};
    return QJsonDocument(entry).toJson(QJsonDocument::Indented);
}

} // namespace AIReviewSession
} // namespace sorvi
