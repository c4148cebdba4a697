#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// What one review shares with the outside AI client: the sheet's inputs and
// the sort settings in force.
struct AIReviewSessionSettings
{
    QStringList pids;
    QStringList languages;
    bool enhanced = false;
    QString hanFamilyMode;
    QString sortMetadataMode = QStringLiteral("original_language");
    bool fillMissingSortFields = false;
    bool skipLocalUploadedTracks = true;

    // The sort settings from the standard user defaults, with their defaults.
    static AIReviewSessionSettings withStoredSortSettings(
        QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode);
};

namespace AIReviewSession {

inline constexpr int Version = 1;

// Application Support/Sorvi/ai_review; not created here.
QString sessionFolder();
QString sessionFilePath(const QString& folder = sessionFolder());

// The nine members, pids sorted.
QJsonObject sessionObject(const AIReviewSessionSettings& settings, bool enabled);

// Writes the session file: folder 0700, file 0600, replaced in one step.
// Throws DomainError; code 1 ("Sorvi.AIReview") when the stored file was
// written by a newer build, which is never overwritten.
void writeSession(const AIReviewSessionSettings& settings, bool enabled, const QString& folder = sessionFolder());

// True when the stored session is enabled and matches these settings.
bool storedSessionMatches(const AIReviewSessionSettings& settings, const QString& folder = sessionFolder());

// The persistent IDs shared by a stored, enabled version-1 session, else
// none.
QStringList sharedSessionPIDs(const QString& folder = sessionFolder());

// The connection entry the AI client is configured with, as pretty JSON
// with sorted keys.
QByteArray connectionEntry(const QString& interpreter, const QString& serverScript, const QString& serviceBaseURL);

} // namespace AIReviewSession

} // namespace sorvi
