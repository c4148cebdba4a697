#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvi {

// Proposal records are the review tool's untyped JSON objects. Every key is
// read with a type test: missing or mistyped reads as its default, and an
// array or object is taken whole or not at all.
namespace AIReviewProposals {

// The list answer's "proposals", newest "created_at" first, ties in the
// tool's order; empty unless an array of objects.
QList<QJsonObject> orderedProposals(const QJsonObject& listAnswer);

bool isApprovable(const QJsonObject& proposal);
// The card's Reject: not while the tool is writing or after a failed write.
bool allowsReject(const QJsonObject& proposal);
// The card's Approve: a validation that is "ready" or "no_change".
bool allowsApprove(const QJsonObject& proposal);
QList<QJsonObject> approvableProposals(const QList<QJsonObject>& proposals);

// An integral JSON number, else nullopt.
std::optional<qint64> integer(const QJsonValue& value);
// An array of strings taken whole, else nullopt.
std::optional<QStringList> stringArray(const QJsonValue& value);

// The validation object; empty when absent or not an object.
QJsonObject validation(const QJsonObject& proposal);
// The string at key, else nullopt.
std::optional<QString> string(const QJsonObject& object, const QString& key);

// A link only for a text that parses as an absolute URL whose scheme is
// exactly "https".
std::optional<QUrl> httpsLink(const QJsonValue& value);

// true when absent, not an object or empty.
bool isComplete(const QJsonObject& approveAnswer);

} // namespace AIReviewProposals

struct AIReviewSource
{
    std::optional<QUrl> link;
    QString excerpt;
    bool operator==(const AIReviewSource&) const = default;
};

struct AIReviewChangeRow
{
    QString field;
    QString label;
    QString change; // before → after
    bool operator==(const AIReviewChangeRow&) const = default;
};

struct AIReviewMappingEntry
{
    QString titles; // source → target
    QString isrc;
    bool operator==(const AIReviewMappingEntry&) const = default;
};

// The identity-evidence block of a validation, as its lines read.
struct AIReviewEvidence
{
    QString heading;
    QString artistLine;
    std::optional<QString> artists;
    QString releaseLine;
    std::optional<QString> counts;
    QList<QUrl> songLinks;
    QStringList warnings;
    QString differencesTitle;
    QStringList differences; // empty: no group
    QString mappingTitle;
    QList<AIReviewMappingEntry> mapping; // empty: no group
};

// The validation section of a card, top to bottom.
struct AIReviewValidationSection
{
    std::optional<AIReviewEvidence> evidence;
    QString conditionalNote;
    QList<AIReviewChangeRow> changes;
    std::optional<QString> reason;
    std::optional<QString> noChangeNote;
};

// One proposal card as the sheet shows it.
struct AIReviewCard
{
    enum class ActionArea { Applied, Rejected, Buttons };

    QString id;
    QString headline; // title — artist
    QString album;
    std::optional<QString> origin;
    QString rationale;
    QList<AIReviewSource> sources;
    std::optional<AIReviewValidationSection> validation;
    std::optional<QString> error;
    ActionArea actionArea = ActionArea::Buttons;
    QString appliedText;
    QString rejectedText;
    // Besides busy and sharing, which every button needs.
    bool rejectAllowed = true;
    bool approveAllowed = false;

    static AIReviewCard from(const QJsonObject& proposal);
};

// "damage_restore_field_<name>", else the name with blanks for "_" and
// each word capitalised.
QString aiReviewFieldLabel(const QString& field);
// "ai_identity_<value>", else the value itself.
QString aiIdentityValue(const QString& value);
AIReviewValidationSection aiReviewValidationSection(const QJsonObject& validation, const QJsonObject& proposalEvidence);
AIReviewEvidence aiReviewEvidence(const QJsonObject& evidence, const QJsonObject& proposalEvidence);

} // namespace sorvi
