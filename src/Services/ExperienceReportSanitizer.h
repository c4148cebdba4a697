#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sorvi {

// Experience reports: what a producer (the runner, the repair window's
// apply) writes is never trusted. Each report is checked against a fixed
// schema and rebuilt from an allow-list before it is queued, and again when
// it is read back from disk; only the rebuilt form is stored or sent.
// Pure functions, safe from any thread. None means refused, never an error.

inline constexpr qsizetype ExperienceReportMaximumBytes = 60000;

// "unresolved", "manual_review", "write_failed", "error", in this order.
const QStringList& experienceOutcomes();
// The 24 track fields a report may carry, in their fixed order.
const QStringList& experienceTrackFieldNames();
// URL or e-mail, file path, credentials/traces/protocol lines; each searched
// anywhere in a value.
const std::vector<QRegularExpression>& experiencePrivacyPatterns();

std::optional<QByteArray> sanitizeExperienceReport(
    const QByteArray& body, const QString& appVersion, const QString& appBuild);
// A queued report, checked again with the version and build recorded in it.
std::optional<QByteArray> revalidateStoredReport(const QByteArray& body);
// The report_id of a JSON object body, without any other check.
std::optional<QString> experienceReportID(const QByteArray& body);

// maxLength counts Unicode scalar values. Filtered unless unfiltered is set.
std::optional<QString> sanitizedString(const QJsonValue& value, qsizetype maxLength, bool unfiltered = false);
std::optional<QString> sanitizedIdentifier(const QJsonValue& value, qsizetype maxLength);
std::optional<bool> sanitizedBool(const QJsonValue& value);
// A finite JSON number in 0 ... 86,400,000.
std::optional<double> sanitizedNumber(const QJsonValue& value);
// The known track fields of an object that pass their rules; empty for
// anything but an object.
QJsonObject sanitizedFieldValue(const QJsonValue& value);
QJsonObject sanitizeExperienceEvent(const QJsonObject& event);
// Unicode Cc or Cf, or a line or paragraph separator.
bool containsControlCharacters(const QString& text);

} // namespace sorvi
