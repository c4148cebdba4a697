#include "AIReview/AIReviewProposal.h"

#include "Common/Localization.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QString stringOr(const QJsonObject& object, const char* key, const QString& fallback = {})
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

QJsonObject objectOr(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// An array of objects, whole or not at all.
QList<QJsonObject> objectArray(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}

bool allStrings(const QJsonObject& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return false;
    }
    return true;
}

// An array of objects of strings, whole or not at all.
QList<QJsonObject> stringObjectArray(const QJsonValue& value)
{
    const QList<QJsonObject> objects = objectArray(value);
    if (!std::all_of(objects.begin(), objects.end(), allStrings))
        return {};
    return objects;
}

double createdAt(const QJsonObject& proposal)
{
    const QJsonValue value = proposal.value(QStringLiteral("created_at"));
    return value.isDouble() ? value.toDouble() : 0;
}

} // namespace

namespace AIReviewProposals {

std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QStringList> stringArray(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

QList<QJsonObject> orderedProposals(const QJsonObject& listAnswer)
{
    QList<QJsonObject> proposals = objectArray(listAnswer.value(QStringLiteral("proposals")));
    std::stable_sort(proposals.begin(), proposals.end(),
        [](const QJsonObject& a, const QJsonObject& b) { return createdAt(a) > createdAt(b); });
    return proposals;
}

QJsonObject validation(const QJsonObject& proposal) { return objectOr(proposal, "validation"); }

std::optional<QString> string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

bool isApprovable(const QJsonObject& proposal)
{
    const QJsonObject check = validation(proposal);
    const QString checkStatus = stringOr(check, "status");
    return stringOr(proposal, "status") == QLatin1String("validated") && check.value(QStringLiteral("token")).isString()
        && (checkStatus == QLatin1String("ready") || checkStatus == QLatin1String("no_change"));
}

bool allowsReject(const QJsonObject& proposal)
{
    const QString status = stringOr(proposal, "status");
    return status != QLatin1String("applying") && status != QLatin1String("write_failed");
}

bool allowsApprove(const QJsonObject& proposal)
{
    const QString checkStatus = stringOr(validation(proposal), "status");
    return checkStatus == QLatin1String("ready") || checkStatus == QLatin1String("no_change");
}

QList<QJsonObject> approvableProposals(const QList<QJsonObject>& proposals)
{
    QList<QJsonObject> approvable;
    std::copy_if(proposals.begin(), proposals.end(), std::back_inserter(approvable), isApprovable);
    return approvable;
}

std::optional<QUrl> httpsLink(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool isComplete(const QJsonObject& approveAnswer)
{
    const QJsonValue unresolved = approveAnswer.value(QStringLiteral("unresolved_fields"));
    return !unresolved.isObject() || unresolved.toObject().isEmpty();
}

} // namespace AIReviewProposals

QString aiReviewFieldLabel(const QString& field)
{
    const QString key = QStringLiteral("damage_restore_field_") + field;
    const QString label = localizedString(key);
    if (label != key)
        return label;
    QStringList words = field.split(QLatin1Char('_'));
    for (QString& word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString aiIdentityValue(const QString& value)
{
    const QString key = QStringLiteral("ai_identity_") + value;
    const QString label = localizedString(key);
    return label == key ? value : label;
}

AIReviewEvidence aiReviewEvidence(const QJsonObject& evidence, const QJsonObject& proposalEvidence)
{
    AIReviewEvidence block;
    block.heading = text("ai_identity_heading");
    block.artistLine = text("ai_identity_artist") + QStringLiteral(": ")
        + aiIdentityValue(stringOr(evidence, "artist_identity", QStringLiteral("unverified")));
    const QJsonValue sourceArtist = objectOr(evidence, "source").value(QStringLiteral("artist"));
    const QJsonValue targetArtist = objectOr(evidence, "target").value(QStringLiteral("artist"));
    if (sourceArtist.isString() && targetArtist.isString())
        block.artists = sourceArtist.toString() + QStringLiteral(" → ") + targetArtist.toString();
    block.releaseLine = text("ai_identity_release") + QStringLiteral(": ")
        + aiIdentityValue(stringOr(evidence, "release_relation", QStringLiteral("unverified")));

    const QList<QJsonObject> mapping = objectArray(evidence.value(QStringLiteral("track_mapping")));
    const auto sourceCount = AIReviewProposals::integer(evidence.value(QStringLiteral("source_track_count")));
    const auto targetCount = AIReviewProposals::integer(evidence.value(QStringLiteral("target_track_count")));
    if (sourceCount && targetCount && *sourceCount > 0 && *targetCount > 0)
        block.counts = fillPlaceholders(text("ai_identity_counts"),
            {localizedPlural(QStringLiteral("track_count_format"), *sourceCount),
                localizedPlural(QStringLiteral("track_count_format"), *targetCount), localizedCount(mapping.size())});

    for (const char* key : {"source_song_url", "target_song_url"}) {
        if (const auto link = AIReviewProposals::httpsLink(proposalEvidence.value(QLatin1String(key))))
            block.songLinks.append(*link);
    }
    block.warnings
        = AIReviewProposals::stringArray(evidence.value(QStringLiteral("claim_errors"))).value_or(QStringList())
        + AIReviewProposals::stringArray(evidence.value(QStringLiteral("reasons"))).value_or(QStringList());

    block.differencesTitle = text("ai_identity_differences");
    const auto difference = [](const QString& mark, const QJsonObject& entry) {
        return mark + stringOr(entry, "title") + QStringLiteral(" — ") + stringOr(entry, "artist");
    };
    for (const QJsonObject& entry : objectArray(evidence.value(QStringLiteral("source_only"))))
        block.differences.append(difference(QStringLiteral("− "), entry));
    for (const QJsonObject& entry : objectArray(evidence.value(QStringLiteral("target_only"))))
        block.differences.append(difference(QStringLiteral("+ "), entry));

    block.mappingTitle = text("ai_identity_mapping");
    for (const QJsonObject& entry : mapping)
        block.mapping.append({stringOr(entry, "source_title") + QStringLiteral(" → ") + stringOr(entry, "target_title"),
            stringOr(entry, "isrc")});
    return block;
}

AIReviewValidationSection aiReviewValidationSection(const QJsonObject& validation, const QJsonObject& proposalEvidence)
{
    AIReviewValidationSection section;
    const QJsonValue evidence = validation.value(QStringLiteral("identity_evidence"));
    if (evidence.isObject())
        section.evidence = aiReviewEvidence(evidence.toObject(), proposalEvidence);
    section.conditionalNote = text("ai_review_conditional");

    // An object of objects of strings, whole or not at all.
    const QJsonObject changes = objectOr(validation, "changes");
    bool readable = true;
    for (auto it = changes.begin(); it != changes.end() && readable; ++it)
        readable = it.value().isObject() && allStrings(it.value().toObject());
    if (readable) {
        QStringList fields = changes.keys();
        std::sort(fields.begin(), fields.end());
        for (const QString& field : fields) {
            const QJsonObject change = changes.value(field).toObject();
            section.changes.append({field, aiReviewFieldLabel(field),
                stringOr(change, "before") + QStringLiteral(" → ") + stringOr(change, "after")});
        }
    }

    const QString reason = stringOr(validation, "reason");
    if (!reason.isEmpty())
        section.reason = reason;
    if (stringOr(validation, "status") == QLatin1String("no_change"))
        section.noChangeNote = text("ai_review_no_change");
    return section;
}

AIReviewCard AIReviewCard::from(const QJsonObject& proposal)
{
    AIReviewCard card;
    card.id = stringOr(proposal, "id");
    card.headline = stringOr(proposal, "title") + QStringLiteral(" — ") + stringOr(proposal, "artist");
    card.album = stringOr(proposal, "album");
    if (const auto origin = AIReviewProposals::string(proposal, QStringLiteral("origin_code")))
        card.origin = text("ai_review_origin").arg(*origin);
    card.rationale = stringOr(proposal, "rationale");
    for (const QJsonObject& source : stringObjectArray(proposal.value(QStringLiteral("sources"))))
        card.sources.append(
            {AIReviewProposals::httpsLink(source.value(QStringLiteral("url"))), stringOr(source, "excerpt")});

    const QJsonObject check = AIReviewProposals::validation(proposal);
    if (!check.isEmpty())
        card.validation = aiReviewValidationSection(check, objectOr(proposal, "identity_evidence"));
    card.error = AIReviewProposals::string(proposal, QStringLiteral("error"));

    const QString status = stringOr(proposal, "status");
    if (status == QLatin1String("applied"))
        card.actionArea = ActionArea::Applied;
    else if (status == QLatin1String("rejected"))
        card.actionArea = ActionArea::Rejected;
    card.appliedText = text("ai_review_applied");
    card.rejectedText = text("ai_review_rejected");
    card.rejectAllowed = AIReviewProposals::allowsReject(proposal);
    card.approveAllowed = AIReviewProposals::allowsApprove(proposal);
    return card;
}

} // namespace sorvi
