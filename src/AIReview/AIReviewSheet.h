#pragma once

#include "AIReview/AIReviewApproval.h"
#include "AIReview/AIReviewSession.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

// The state and actions of the AI review sheet: sharing tracks with an
// outside AI client through the session file and the connection entry, and
// listing, validating, rejecting and approving its proposals through the
// review tool. Lives on the GUI thread; the tool and every lookup that waits
// run on worker threads, one command at a time (busy).
class AIReviewSheet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // (persistent ID of a track the tool changed, whether the change was
    // complete); on the GUI thread, once per applied proposal.
    using OnApplied = std::function<void(const QString& persistentID, bool complete)>;
    using Completion = std::function<void(const QJsonObject& answer)>;

    // What the sheet reaches outside itself; live() is the application's.
    struct Services
    {
        // Worker thread: one tool run with the verb and options.
        std::function<QJsonObject(const QStringList& arguments)> runTool;
        // Worker thread: one approval (lock, tool, journal).
        std::function<AIReviewApprovalOutcome(
            const QJsonObject& proposal, const QString& token, const QStringList& sharedPIDs)>
            approve;
        // Worker thread: the shared tracks as the library has them, for
        // proposals that name no persistent ID; throws when they cannot be
        // read.
        std::function<QList<AIReviewSharedTrack>(const QStringList& pids)> readSharedTracks;
        QString sessionFolder;
        // Worker thread: the interpreter, nothing when there is none.
        std::function<std::optional<QString>()> interpreter;
        // sorvi_mcp.py among the resources; empty when missing.
        std::function<QString()> serverScript;
        std::function<QString()> serviceBaseURL;
        // Replaces the clipboard's content with plain text; the view installs
        // the desktop's clipboard.
        std::function<void(const QString& text)> setClipboardText;

        static Services live();
    };

    AIReviewSheet(QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode, OnApplied onApplied,
        QObject* parent = nullptr);
    AIReviewSheet(QStringList pids, QStringList languages, bool enhanced, QString hanFamilyMode, OnApplied onApplied,
        Services services, QObject* parent = nullptr);
    ~AIReviewSheet() override;

    const QStringList& pids() const { return m_pids; }
    const QStringList& languages() const { return m_languages; }
    bool enhanced() const { return m_enhanced; }
    const QString& hanFamilyMode() const { return m_hanFamilyMode; }
    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }
    const QString& message() const { return m_message; }
    const QList<QJsonObject>& proposals() const { return m_proposals; }
    // The validated proposals that the batch approval would write: those
    // that name a shared track unmistakably.
    QList<QJsonObject> approvableProposals() const;
    // Why a validated proposal is left out of them; nothing for the others.
    std::optional<QString> notReadyReason(const QJsonObject& proposal) const;
    // How many validated proposals are left out, said for the batch button;
    // empty when none is.
    QString notReadyText() const;

    Services& services() { return m_services; }

    // The session file's folder (not created here).
    QString sessionFolder() const { return m_services.sessionFolder; }
    // The tracks a stored, enabled session shares, for the repair window.
    static QStringList sharedSessionPIDs();

    // "ai_review_scope" with the track count and the languages.
    QString scopeText() const;
    QString shareTitle() const;
    QString approveAllTitle() const;

    bool canShare() const;
    bool canCopyConnection() const { return m_enabled && !m_busy; }
    bool canRefresh() const { return m_enabled && !m_busy; }
    bool canApproveAll() const;
    bool canClose() const { return !m_busy; }
    // The card buttons, for a proposal.
    bool canReject(const QJsonObject& proposal) const;
    bool canValidate(const QJsonObject& proposal) const;
    bool canApprove(const QJsonObject& proposal) const;

    // Writes the session file with the sharing state; throws DomainError.
    void writeSession(bool enabled);
    void toggleSharing();
    // Once, when the sheet is shown.
    void restoreSession();
    void copyConnection();

    // Drops the command while another runs.
    void runCommand(const QStringList& arguments, Completion completion);
    void runProposalCommand(const QString& verb, const QString& proposalID, Completion completion);
    void refreshList();
    void applyListResult(const QJsonObject& answer);
    void reject(const QJsonObject& proposal);
    void validate(const QJsonObject& proposal);
    void approveProposal(const QJsonObject& proposal);
    void applyApproveResult(const AIReviewApprovalOutcome& outcome);
    void startApproveAll();
    void finishApproveAll(const QString& text);

signals:
    void enabledChanged();
    void busyChanged();
    void messageChanged();
    void proposalsChanged();

private:
    struct Result;
    template <typename Work> void runBusy(Work work, std::function<void(AIReviewSheet&, Result&)> done);
    AIReviewSessionSettings sessionSettings() const;
    // The verb on the proposal, then the list when it succeeded.
    void runProposalCommandThenList(const QString& verb, const QJsonObject& proposal);
    void setEnabled(bool enabled);
    void setBusy(bool busy);
    void setMessage(const QString& message);
    void applied(const QJsonObject& answer);

    QStringList m_pids;
    QStringList m_languages;
    bool m_enhanced = false;
    QString m_hanFamilyMode;
    OnApplied m_onApplied;
    Services m_services;
    bool m_enabled = false;
    bool m_busy = false;
    QString m_message;
    QList<QJsonObject> m_proposals;
    // Read with the last list when one of its proposals names no ID; none
    // when not read or unreadable.
    std::optional<QList<AIReviewSharedTrack>> m_sharedTracks;
};

} // namespace sorvi
