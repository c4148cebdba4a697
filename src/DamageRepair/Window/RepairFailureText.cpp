#include "DamageRepair/Window/RepairFailureText.h"

#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include <QStringList>

namespace sorvi {
namespace {

QString text(const char* key, const char* english)
{
    return localizedOr(QString::fromLatin1(key), QString::fromUtf8(english));
}

bool containsAny(const QString& message, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (message.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// How the write script's failure ended: "; Rollback failed: …" means some
// field may still hold the new value; anything else left the track as it was.
bool partlyWritten(const QString& message) { return message.contains(QLatin1String("; Rollback failed: ")); }

} // namespace

QString repairFailureWords(const RepairFailureDiagnostic& failure)
{
    const QString& message = failure.message;
    if (failure.stage == QLatin1String("lookup"))
        return text("damage_failure_not_found", "not found in the music library; nothing was written.");
    if (partlyWritten(message))
        return text("damage_failure_partly_written",
            "only partly changed: some fields could not be put back. Restore Original can put it back.");
    if (failure.stage == QLatin1String("preview_check")
        || containsAny(message, {"Metadata changed before write: ", "changed since preview"}))
        return text("damage_failure_changed",
            "changed in the music library since Sorvi read it; left unchanged. Look it up again to see it as it is.");
    if (message.contains(QLatin1String("this history belongs to another library")))
        return text("damage_failure_other_library", "belongs to another music library; left unchanged.");
    if (containsAny(message, {"(-54)", "File permission error"}))
        return text("damage_failure_locked",
            "the music library refused the change: its file is locked or read-only. Left unchanged.");
    if (containsAny(message, {"(-50)", "Parameter error"}))
        return text("damage_failure_refused_value", "the music library refused one of the values; left unchanged.");
    if (message.contains(QLatin1String("Write verification mismatch")))
        return text("damage_failure_not_kept", "the music library did not keep the new values; left unchanged.");
    if (containsAny(message, {"Invalid numeric metadata", "Invalid compilation value", "Invalid text metadata"}))
        return text("damage_failure_invalid_value", "a proposed value does not fit its field; left unchanged.");
    return text("damage_failure_not_written", "could not be changed; left unchanged. The log has the details.");
}

QString repairSummaryForUser(const DirtyRepairReport& report, const QHash<QString, RepairTrackName>& names)
{
    // The engine's first line holds the counts; its failure lines follow.
    QStringList lines{report.summary.section(QLatin1Char('\n'), 0, 0)};
    for (const RepairFailureDiagnostic& failure : report.failures) {
        const auto name = names.constFind(failure.pid);
        const QString title = name != names.cend() ? name->title.trimmed() : QString();
        const QString artist = name != names.cend() ? name->artist.trimmed() : QString();
        const QString what = repairFailureWords(failure);
        if (title.isEmpty())
            lines.append(formatPlaceholders(text("damage_failure_unknown_track_format", "A track: %1"), {what}));
        else if (artist.isEmpty())
            lines.append(formatPlaceholders(text("damage_failure_track_format", "“%1”: %2"), {title, what}));
        else
            lines.append(formatPlaceholders(
                text("damage_failure_track_artist_format", "“%1” by %2: %3"), {title, artist, what}));
    }
    return lines.join(QLatin1Char('\n'));
}

QString scanFailureWords(const QString& failure, bool cancelled)
{
    if (cancelled)
        return text("damage_scan_failure_cancelled", "The scan was stopped before it finished.");
    if (failure.contains(QLatin1String("(-600)")))
        return text("damage_scan_failure_not_running", "The music library is not running. Start it, then scan again.");
    if (failure.contains(QLatin1String("(-1743)")))
        return text("damage_scan_failure_not_allowed",
            "Sorvi is not allowed to control the music library. Allow it in the system settings, then scan again.");
    if (failure.contains(QLatin1String("timed out")))
        return text("damage_scan_failure_timeout",
            "The music library did not answer in time. Scan again; a large library can take a few minutes.");
    if (failure.contains(QLatin1String("Metadata repair scan returned")))
        return text("damage_scan_failure_changed", "The library changed while Sorvi read it. Scan again.");
    return text(
        "damage_scan_failure_other", "Sorvi could not read the music library. Scan again; the log has the details.");
}

} // namespace sorvi
