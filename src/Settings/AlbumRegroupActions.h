#pragma once

#include "MusicAutomation/RegroupRecords.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace sorvi {

using AlbumRegroupOutcome = std::variant<RegroupReport, std::exception_ptr>;

// The user's message for a regroup's report. Also writes the report's
// "[CompilationNudge] source=…" log line.
QString regroupSummaryMessage(const RegroupReport& report);

// One regroup of the Music app's selection (the whole library when nothing
// is selected). Throws on failure; blocks.
using RegroupCall = std::function<RegroupReport()>;
RegroupCall liveSelectionRegroup();

// Runs the regroup and answers the message to show; a failure becomes the
// failure text (also logged), never an error. Blocks: worker threads only.
QString runRegroup(const RegroupCall& regroup);

// The home window's quick regroup: one at a time per process. The regroup
// runs on a worker; its message is shown in an alert on the main thread.
// A press while one is in flight does nothing. Main thread.
void startQuickRegroup();
bool quickRegroupInFlight();
// Tests replace the regroup; an empty call restores the live one.
void setQuickRegroupCall(RegroupCall regroup);

// The automatic regroup of tracks a writer has just changed, coalesced with
// other writers' on the automatic regroup queue. Its outcome is logged under
// the source word and handed to done on the main thread (an error's
// description, or nothing on success). An empty list does nothing and never
// calls done.
using RegroupOutcomeHandler = std::function<void(std::optional<QString> error)>;
void triggerAlbumRegroup(const QStringList& pids, const QString& sourceWord, RegroupOutcomeHandler done = {});

// Logs an automatic regroup's outcome under its source word; answers the
// error's description, or nothing on success.
std::optional<QString> logAutomaticRegroupResult(const QString& sourceWord, const AlbumRegroupOutcome& outcome);

} // namespace sorvi
