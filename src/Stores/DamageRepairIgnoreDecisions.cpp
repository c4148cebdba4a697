// The ignored-review decisions of the review store, on the store's queue.
#include "Common/AppEvents.h"
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/Localization.h"
#include "Common/SerialQueue.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace sorvi {
namespace {

const QString guardLabel = QStringLiteral("ignored metadata reviews");

QString decisionsPath()
{
    return DamageRepairReviewStore::directory() + QLatin1Char('/')
        + QLatin1String(DamageRepairReviewStore::IgnoreDecisionsFileName);
}

const QString logTag = QStringLiteral("[DamageReviewStore] ");

[[noreturn]] void fail(DamageRepairReviewStore::ErrorCode code, const QString& key, const QString& english)
{
    throw DomainError(QString::fromLatin1(DamageRepairReviewStore::ErrorDomain), code,
        localizedStringWithDefault(key, std::nullopt, english));
}

// The name an unusable decisions file was kept aside as, until the user has
// been told; touched on the store's queue only.
QString& untoldKeptAside()
{
    static QString name;
    return name;
}

// The decisions of a file that was read; throws when it does not decode or
// is of an unknown format.
QList<DamageRepairIgnoreDecision> decodeDecisions(const QByteArray& data)
{
    const QString domain = QString::fromLatin1(DamageRepairReviewStore::ErrorDomain);
    const auto object = StoreFile::parseObject(data);
    if (!object)
        throw DomainError(domain, DamageRepairReviewStore::DecisionsUndecodable,
            QStringLiteral("The saved review decisions are not a JSON object."));
    StrictJsonReader r(*object);
    const qint64 version = r.requiredInt(QStringLiteral("version"));
    r.requiredString(QStringLiteral("producer_version"));
    r.requiredInt(QStringLiteral("producer_build"));
    const QJsonArray items = r.requiredArray(QStringLiteral("decisions"));
    QList<DamageRepairIgnoreDecision> decisions;
    for (qsizetype i = 0; r.ok() && i < items.size(); ++i) {
        const QString path = QStringLiteral("decisions[%1]").arg(i);
        DecodingError error{path, QStringLiteral("Expected Object but found another type.")};
        const auto decision = items[i].isObject()
            ? DamageRepairIgnoreDecision::fromJson(items[i].toObject(), path, &error)
            : std::nullopt;
        if (decision)
            decisions.append(*decision);
        else
            r.fail(error);
    }
    if (!r.ok())
        throw DomainError(domain, DamageRepairReviewStore::DecisionsUndecodable, r.error()->message());
    if (version != 1)
        fail(DamageRepairReviewStore::DecisionsUnsupported, QStringLiteral("review_store_decisions_unsupported_format"),
            QStringLiteral("Unsupported review decision format"));
    return decisions;
}

} // namespace

QList<DamageRepairIgnoreDecision> DamageRepairReviewStore::loadIgnoreDecisionsOnQueue()
{
    const QString path = decisionsPath();
    removeInterruptedWrites(path, logTag);
    const auto file = StoreFile::load(path, guardLabel);
    if (file.status == StoreFile::LoadStatus::Missing)
        return {};
    // A newer build's file is neither used nor replaced.
    if (file.status == StoreFile::LoadStatus::Refused)
        fail(DecisionsUnreadable, QStringLiteral("review_store_decisions_unreadable"),
            QStringLiteral("Could not read saved review decisions"));
    if (file.status == StoreFile::LoadStatus::Loaded) {
        try {
            return decodeDecisions(file.data);
        } catch (const DomainError& error) {
            AppLog::write(logTag + QStringLiteral("Saved review decisions unusable: ") + error.description());
        }
    }
    // Unreadable or undecodable: left in place, no decision could ever be
    // recorded again. Kept aside, the decisions start afresh.
    const QString aside = StoreFile::keepUnreadableAside(path, logTag);
    if (aside.isEmpty())
        fail(DecisionsUnreadable, QStringLiteral("review_store_decisions_unreadable"),
            QStringLiteral("Could not read saved review decisions"));
    untoldKeptAside() = QFileInfo(aside).fileName();
    return {};
}

QList<DamageRepairIgnoreDecision> DamageRepairReviewStore::loadIgnoreDecisions()
{
    return queue().sync([] { return loadIgnoreDecisionsOnQueue(); });
}

std::optional<QString> DamageRepairReviewStore::recordIgnoreDecisions(
    const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope)
{
    return queue().sync([&]() -> std::optional<QString> {
        QList<DamageRepairIgnoreDecision> decisions = loadIgnoreDecisionsOnQueue();
        QSet<DamageRepairIgnoreDecision> known(decisions.cbegin(), decisions.cend());
        for (const DamageRepairCandidate& candidate : candidates) {
            DamageRepairIgnoreDecision decision = ignoreDecision(candidate, scope);
            if (decision.persistentID.isEmpty() || known.contains(decision))
                continue;
            known.insert(decision);
            decisions.append(std::move(decision));
        }
        const QString path = decisionsPath();
        if (QFileInfo::exists(path)) {
            const auto bytes = readWholeFile(path);
            if (bytes && !PersistentStoreVersion::check(*bytes, guardLabel, path))
                fail(DecisionsRefused, QStringLiteral("review_store_decisions_update_failed"),
                    QStringLiteral("Could not update saved review decisions"));
        }
        QJsonArray array;
        for (const DamageRepairIgnoreDecision& decision : std::as_const(decisions))
            array.append(decision.toJson());
        QJsonObject payload{{QStringLiteral("decisions"), array}};
        StoreFile::stamp(payload, 1);
        QString error;
        if (!writeFileAtomically(path, QJsonDocument(payload).toJson(QJsonDocument::Compact), &error))
            throw DomainError(QString::fromLatin1(ErrorDomain), DecisionsWriteFailed, error);
        AppEvents::postReviewDecisionsChanged();
        // The decisions recorded before are lost to the user: said once, here
        // where they act.
        if (untoldKeptAside().isEmpty())
            return std::nullopt;
        return std::exchange(untoldKeptAside(), QString());
    });
}

QList<DamageRepairCandidate> DamageRepairReviewStore::filterIgnored(
    const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope)
{
    return queue().sync([&] {
        QList<DamageRepairIgnoreDecision> decisions;
        try {
            decisions = loadIgnoreDecisionsOnQueue();
        } catch (const std::exception&) {
            // Unusable decisions ignore nothing.
        }
        const auto byTrack = decisionsByTrack(decisions);
        QList<DamageRepairCandidate> kept;
        for (const DamageRepairCandidate& candidate : candidates) {
            if (!isIgnored(candidate, scope, byTrack.value(candidate.persistentID.trimmed().toUpper())))
                kept.append(candidate);
        }
        return kept;
    });
}

DamageRepairIgnoreDecision DamageRepairReviewStore::ignoreDecision(
    const DamageRepairCandidate& candidate, DamageRepairReviewScope scope)
{
    return DamageRepairIgnoreDecision::from(candidate, scope);
}

bool DamageRepairReviewStore::isIgnored(const DamageRepairCandidate& candidate, DamageRepairReviewScope scope,
    const QList<DamageRepairIgnoreDecision>& decisions)
{
    if (decisions.isEmpty())
        return false;
    const DamageRepairIgnoreDecision computed = ignoreDecision(candidate, scope);
    return std::any_of(decisions.cbegin(), decisions.cend(), [&computed](const DamageRepairIgnoreDecision& stored) {
        return DamageRepairIgnoreDecision::matches(stored, computed);
    });
}

QHash<QString, QList<DamageRepairIgnoreDecision>> DamageRepairReviewStore::decisionsByTrack(
    const QList<DamageRepairIgnoreDecision>& decisions)
{
    QHash<QString, QList<DamageRepairIgnoreDecision>> byTrack;
    for (const DamageRepairIgnoreDecision& decision : decisions)
        byTrack[decision.persistentID].append(decision);
    return byTrack;
}

} // namespace sorvi
