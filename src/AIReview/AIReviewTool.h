#pragma once

#include "Prerequisites/RunnerPrerequisites.h"
#include "platform/ChildProcess.h"

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// What a run of the review tool reaches outside itself. live() is the
// application's; tests replace single members.
struct AIReviewToolEnvironment
{
    // The interpreter, or nothing when no usable runtime is found.
    std::function<std::optional<QString>()> interpreter;
    // ai_review.py among the resources; empty when missing.
    std::function<QString()> scriptPath;
    std::function<RunnerPrerequisites&()> prerequisites;
    std::function<QString()> serviceBaseURL;
    // The application's own environment, which the tool inherits.
    std::function<QProcessEnvironment()> baseEnvironment;
    std::function<QString()> temporaryFolder;
    // A tool still running after this long is taken as hung and stopped.
    int timeLimitMs = 10 * 60 * 1000;
    // How a hung tool is stopped; the group gets SIGKILL after the last step.
    QList<platform::StopStep> stopSteps;

    static AIReviewToolEnvironment live();
};

namespace AIReviewTool {

inline constexpr auto ErrorDomain = "Sorvi.AIReview";
inline constexpr auto CredentialErrorDomain = "Sorvi.AppleDeveloperToken";
inline constexpr auto LogPrefix = "[AI Review] ";
inline constexpr auto NoteLogPrefix = "[AIReview] ";
inline constexpr auto RollbackAction = "ai_review_apply";

// "ai_review:" and a new lower-case UUID.
QString newRunID();

// The verbs and their options.
QStringList listArguments();
QStringList proposalArguments(const QString& verb, const QString& proposalID);
QStringList approveArguments(const QString& proposalID, const QString& token);

// The tool's environment: base with the review variables set over it; the
// token only when there is one (an inherited one is dropped).
QProcessEnvironment toolEnvironment(const QProcessEnvironment& base, const QString& serviceBaseURL,
    const QString& runID, const std::optional<QString>& token);

// The answer of a run that ended: throws DomainError (domain
// "Sorvi.AIReview", the exit status as code) for a failed run, an answer
// with "error", or output that is not one JSON object.
QJsonObject readAnswer(const QByteArray& standardOutput, int exitStatus);

} // namespace AIReviewTool

// Runs the review tool with the verb and options and answers its JSON object.
// Blocks until the child has ended or its time ran out (the whole group is
// then stopped and reaped). Throws DomainError. Never call it on the GUI
// thread: the credential prompt needs that thread (std::logic_error there).
// runID, when given, is the run ID the child receives.
QJsonObject runAIReviewTool(const QStringList& arguments,
    const AIReviewToolEnvironment& environment = AIReviewToolEnvironment::live(),
    const std::optional<QString>& runID = std::nullopt);

} // namespace sorvi
