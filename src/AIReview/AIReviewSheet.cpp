#include "AIReview/AIReviewSheet.h"

#include "AIReview/AIReviewProposal.h"
#include "AIReview/AIReviewTool.h"
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "MusicAutomation/RegroupError.h"
#include "Prerequisites/PythonRuntime.h"
#include "Runner/RunnerServices.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

} // namespace

struct AIReviewSheet::Result
{
    QJsonObject answer;
    AIReviewApprovalOutcome outcome;
    std::optional<QList<AIReviewSharedTrack>> sharedTracks;
    std::optional<QString> error;
};

AIReviewSheet::Services AIReviewSheet::Services::live()
{
    Services services;
    services.runTool = [](const QStringList& arguments) { return runAIReviewTool(arguments); };
    services.approve = [](const QJsonObject& proposal, const QString& token, const QStringList& sharedPIDs) {
        return approveAIReviewProposal(proposal, token, sharedPIDs);
    };
    services.readSharedTracks = [](const QStringList& pids) { return readAIReviewSharedTracks(pids); };
    services.sessionFolder = AIReviewSession::sessionFolder();
    services.interpreter = [] { return resolvePythonExecutablePath(); };
    services.serverScript = [] { return platform::resourcePath(QStringLiteral("sorvi_mcp"), QStringLiteral("py")); };
    services.serviceBaseURL = [] {
        return platform::UserDefaults::standard()
            .stringValue(QString::fromLatin1(ServiceBaseURLSettingKey))
            .value_or(QString::fromLatin1(DefaultServiceBaseURL));
    };
    return services;
}

AIReviewSheet::AIReviewSheet(
    QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode, OnApplied onApplied, QObject* parent)
    : AIReviewSheet(std::move(pids), std::move(languages), enhanced, std::move(hanFamilyMode), std::move(onApplied),
        Services::live(), parent)
{ }

AIReviewSheet::AIReviewSheet(QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode,
    OnApplied onApplied, Services services, QObject* parent)
    : QObject(parent)
    , m_pids(std::move(pids))
    , m_languages(std::move(languages))
    , m_enhanced(enhanced)
    , m_hanFamilyMode(std::move(hanFamilyMode))
    , m_onApplied(std::move(onApplied))
    , m_services(std::move(services))
{ }

AIReviewSheet::~AIReviewSheet() = default;

QStringList AIReviewSheet::sharedSessionPIDs() { return AIReviewSession::sharedSessionPIDs(); }

QList<QJsonObject> AIReviewSheet::approvableProposals() const
{
    QList<QJsonObject> approvable;
    for (const QJsonObject& proposal : AIReviewProposals::approvableProposals(m_proposals)) {
        if (proposalTrack(proposal, m_pids, m_sharedTracks).outcome == AIReviewProposalTrack::Outcome::shared)
            approvable.append(proposal);
    }
    return approvable;
}

std::optional<QString> AIReviewSheet::notReadyReason(const QJsonObject& proposal) const
{
    if (!AIReviewProposals::isApprovable(proposal))
        return std::nullopt;
    const AIReviewProposalTrack track = proposalTrack(proposal, m_pids, m_sharedTracks);
    if (track.outcome == AIReviewProposalTrack::Outcome::shared)
        return std::nullopt;
    return track.notReadyReason();
}

QString AIReviewSheet::notReadyText() const
{
    const qsizetype left = AIReviewProposals::approvableProposals(m_proposals).size() - approvableProposals().size();
    return left > 0 ? localizedPlural(QStringLiteral("ai_review_not_ready_format"), left) : QString();
}

QString AIReviewSheet::scopeText() const
{
    return localizedPlural(QStringLiteral("ai_review_scope"), m_pids.size(), {m_languages.join(QStringLiteral(", "))});
}

QString AIReviewSheet::shareTitle() const { return text(m_enabled ? "ai_review_stop_sharing" : "ai_review_share"); }

QString AIReviewSheet::approveAllTitle() const
{
    return text("ai_review_apply_ready").arg(approvableProposals().size());
}

bool AIReviewSheet::canShare() const { return !m_busy && !m_pids.isEmpty() && !m_languages.isEmpty(); }

bool AIReviewSheet::canApproveAll() const { return !m_busy && m_enabled && !approvableProposals().isEmpty(); }

bool AIReviewSheet::canReject(const QJsonObject& proposal) const
{
    return !m_busy && m_enabled && AIReviewProposals::allowsReject(proposal);
}

bool AIReviewSheet::canValidate(const QJsonObject&) const { return !m_busy && m_enabled; }

bool AIReviewSheet::canApprove(const QJsonObject& proposal) const
{
    return !m_busy && m_enabled && AIReviewProposals::allowsApprove(proposal);
}

AIReviewSessionSettings AIReviewSheet::sessionSettings() const
{
    return AIReviewSessionSettings::withStoredSortSettings(m_pids, m_languages, m_enhanced, m_hanFamilyMode);
}

void AIReviewSheet::writeSession(bool enabled)
{
    AIReviewSession::writeSession(sessionSettings(), enabled, m_services.sessionFolder);
    setMessage(text(enabled ? "ai_review_shared" : "ai_review_stopped"));
}

void AIReviewSheet::toggleSharing()
{
    if (!canShare())
        return;
    try {
        writeSession(!m_enabled);
    } catch (const std::exception& error) {
        setMessage(errorDescription(error));
        return;
    }
    setEnabled(!m_enabled);
    if (m_enabled)
        refreshList();
}

void AIReviewSheet::restoreSession()
{
    if (!AIReviewSession::storedSessionMatches(sessionSettings(), m_services.sessionFolder))
        return;
    setEnabled(true);
    refreshList();
}

void AIReviewSheet::copyConnection()
{
    // The interpreter probe starts Python: never on the GUI thread.
    const QPointer<AIReviewSheet> self(this);
    const Services services = m_services;
    QThreadPool::globalInstance()->start([self, services] {
        const std::optional<QString> interpreter = services.interpreter ? services.interpreter() : std::nullopt;
        const QString script = services.serverScript ? services.serverScript() : QString();
        std::optional<QString> entry;
        if (interpreter && !interpreter->isEmpty() && !script.isEmpty())
            entry = QString::fromUtf8(AIReviewSession::connectionEntry(
                *interpreter, script, services.serviceBaseURL ? services.serviceBaseURL() : QString()));
        postToMain(self, [entry](AIReviewSheet& sheet) {
            if (!entry) {
                sheet.setMessage(text("ai_review_runtime_missing"));
                return;
            }
            if (!sheet.m_services.setClipboardText)
                return;
            sheet.m_services.setClipboardText(*entry);
            sheet.setMessage(text("ai_review_connection_copied"));
        });
    });
}

template <typename Work> void AIReviewSheet::runBusy(Work work, std::function<void(AIReviewSheet&, Result&)> done)
{
    if (m_busy)
        return;
    setBusy(true);
    const QPointer<AIReviewSheet> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>();
        try {
            work(*result);
        } catch (const std::exception& error) {
            result->error = errorDescription(error);
        } catch (...) {
            result->error = text("ai_review_failed");
        }
        postToMain(self, [result, done](AIReviewSheet& sheet) {
            sheet.setBusy(false);
            if (result->error) {
                sheet.setMessage(*result->error);
                return;
            }
            done(sheet, *result);
        });
    });
}

void AIReviewSheet::runCommand(const QStringList& arguments, Completion completion)
{
    runBusy([runTool = m_services.runTool, arguments](Result& result) { result.answer = runTool(arguments); },
        [completion](AIReviewSheet&, Result& result) {
            if (completion)
                completion(result.answer);
        });
}

void AIReviewSheet::runProposalCommand(const QString& verb, const QString& proposalID, Completion completion)
{
    runCommand(AIReviewTool::proposalArguments(verb, proposalID), std::move(completion));
}

void AIReviewSheet::refreshList()
{
    // A proposal that names no persistent ID is matched by its title,
    // artist and album: the shared tracks are read with the list.
    runBusy(
        [runTool = m_services.runTool, readSharedTracks = m_services.readSharedTracks, pids = m_pids](Result& result) {
            result.answer = runTool(AIReviewTool::listArguments());
            const QList<QJsonObject> listed = AIReviewProposals::orderedProposals(result.answer);
            if (!readSharedTracks || std::none_of(listed.begin(), listed.end(), proposalNeedsSharedTracks))
                return;
            try {
                result.sharedTracks = readSharedTracks(pids);
            } catch (const std::exception& error) {
                // Those proposals are shown as not ready, and say why.
                AppLog::write(QString::fromLatin1(AIReviewTool::NoteLogPrefix)
                    + QStringLiteral("Could not read the shared tracks: ") + errorDescription(error));
            }
        },
        [](AIReviewSheet& sheet, Result& result) {
            sheet.m_sharedTracks = std::move(result.sharedTracks);
            sheet.applyListResult(result.answer);
        });
}

void AIReviewSheet::applyListResult(const QJsonObject& answer)
{
    m_proposals = AIReviewProposals::orderedProposals(answer);
    emit proposalsChanged();
}

void AIReviewSheet::runProposalCommandThenList(const QString& verb, const QJsonObject& proposal)
{
    const QPointer<AIReviewSheet> self(this);
    runProposalCommand(verb, proposal.value(QStringLiteral("id")).toString(), [self](const QJsonObject&) {
        if (self)
            self->refreshList();
    });
}

void AIReviewSheet::reject(const QJsonObject& proposal)
{
    if (canReject(proposal))
        runProposalCommandThenList(QStringLiteral("reject"), proposal);
}

void AIReviewSheet::validate(const QJsonObject& proposal)
{
    if (canValidate(proposal))
        runProposalCommandThenList(QStringLiteral("validate"), proposal);
}

void AIReviewSheet::approveProposal(const QJsonObject& proposal)
{
    const QJsonObject check = AIReviewProposals::validation(proposal);
    const auto token = AIReviewProposals::string(check, QStringLiteral("token"));
    if (check.isEmpty() || !token)
        return;
    runBusy([approve = m_services.approve, proposal, token = *token, pids = m_pids](
                Result& result) { result.outcome = approve(proposal, token, pids); },
        [](AIReviewSheet& sheet, Result& result) { sheet.applyApproveResult(result.outcome); });
}

void AIReviewSheet::applied(const QJsonObject& answer)
{
    if (m_onApplied)
        m_onApplied(answer.value(QStringLiteral("persistent_id")).toString(), AIReviewProposals::isComplete(answer));
}

void AIReviewSheet::applyApproveResult(const AIReviewApprovalOutcome& outcome)
{
    const QJsonObject& answer = outcome.answer;
    if (answer.value(QStringLiteral("status")).toString() == QLatin1String("applied")
        && answer.value(QStringLiteral("persistent_id")).isString()) {
        applied(answer);
        QString status = text("ai_review_applied");
        if (outcome.journalFailed)
            status += QLatin1Char('\n') + text("ai_review_journal_failed");
        setMessage(status);
    }
    refreshList();
}

void AIReviewSheet::startApproveAll()
{
    const QList<QJsonObject> snapshot = approvableProposals();
    if (m_busy || !m_enabled || snapshot.isEmpty())
        return;
    setBusy(true);
    const QPointer<AIReviewSheet> self(this);
    QThreadPool::globalInstance()->start([self, snapshot, approve = m_services.approve, pids = m_pids] {
        int appliedCount = 0;
        QStringList failures;
        bool journalFailed = false;
        for (const QJsonObject& proposal : snapshot) {
            const QJsonValue id = proposal.value(QStringLiteral("id"));
            const QJsonObject check = AIReviewProposals::validation(proposal);
            const auto token = AIReviewProposals::string(check, QStringLiteral("token"));
            if (!id.isString() || !proposal.value(QStringLiteral("validation")).isObject() || !token)
                continue;
            try {
                const AIReviewApprovalOutcome outcome = approve(proposal, *token, pids);
                const QJsonObject& answer = outcome.answer;
                if (answer.value(QStringLiteral("status")).toString() == QLatin1String("applied")
                    && answer.value(QStringLiteral("persistent_id")).isString()) {
                    ++appliedCount;
                    journalFailed = journalFailed || outcome.journalFailed;
                    postToMain(self, [answer](AIReviewSheet& sheet) { sheet.applied(answer); });
                }
            } catch (const std::exception& error) {
                const QJsonValue title = proposal.value(QStringLiteral("title"));
                failures.append((title.isString() ? title.toString() : id.toString()) + QStringLiteral(": ")
                    + errorDescription(error));
            }
        }
        QString status = text("ai_review_batch_result").arg(appliedCount).arg(failures.size());
        if (!failures.isEmpty())
            status += QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
        if (journalFailed)
            status += QLatin1Char('\n') + text("ai_review_journal_failed");
        postToMain(self, [status](AIReviewSheet& sheet) { sheet.finishApproveAll(status); });
    });
}

void AIReviewSheet::finishApproveAll(const QString& status)
{
    setBusy(false);
    setMessage(status);
    refreshList();
}

void AIReviewSheet::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

void AIReviewSheet::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void AIReviewSheet::setMessage(const QString& message)
{
    if (m_message == message)
        return;
    m_message = message;
    emit messageChanged();
}

} // namespace sorvi
