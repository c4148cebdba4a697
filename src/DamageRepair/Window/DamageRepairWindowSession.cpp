/*
 * Holds the state behind one repair window and tells the view of changes through signals. A
 * session starts from a Request, whose candidates, loading state and scan error seed the live
 * members. After that either the opener pushes in new values, or startScan runs a library scan
 * whose result applyScanResult feeds through the same setters. finish ends the session: it sets
 * m_didComplete once, and from then on a scan neither starts nor changes the state.
 */
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/DamageScanTask.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/RepairFailureText.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace sorvi {

// Looks the key up in a fixed table; a key outside it gives nullopt. "settings.restore", for one,
// gives the identifier "damageRepair.settings.restore" with the restore scope and mode. The
// remaining Request fields keep their defaults, so candidates and callbacks are still empty.
std::optional<DamageRepairWindowSession::Request> DamageRepairWindowSession::requestForKey(const QString& key)
{
    struct Kind
    {
        const char* key;
        DamageRepairReviewScope scope;
        DamageRepairMode mode;
    };
    static constexpr Kind kinds[] = {
        {MetadataRepairKey, DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"main.suspiciousReview", DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"main.dryRunReview", DamageRepairReviewScope::dryRunReview, DamageRepairMode::repair},
        {"main.modificationHistory", DamageRepairReviewScope::modificationHistory,
            DamageRepairMode::modificationHistory},
        {"settings.repair", DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"settings.restore", DamageRepairReviewScope::restoreWorkflow, DamageRepairMode::restoreOnly},
    };
    for (const Kind& kind : kinds) {
        if (key != QLatin1String(kind.key))
            continue;
        Request request;
        request.key = key;
        request.windowIdentifier = QStringLiteral("damageRepair.") + key;
        request.persistenceScope = kind.scope;
        request.mode = kind.mode;
        return request;
    }
    return std::nullopt;
}

// m_request is declared before m_candidates and m_isLoading, so it is already filled when they
// read from it. Reordering the members in the class would break that.
DamageRepairWindowSession::DamageRepairWindowSession(Request request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_candidates(m_request.candidates)
    , m_isLoading(m_request.isLoading)
{
    if (m_request.windowIdentifier.isEmpty())
        m_request.windowIdentifier = QStringLiteral("damageRepair.") + m_request.key;
    // Let go of, not cleared: clearing a shared list allocates an empty one
    // as large as the candidates.
    m_request.candidates = {};
    m_hasHistoryInputConflict = std::any_of(m_candidates.cbegin(), m_candidates.cend(), hasHistoryConflict);
    // setScanError also turns loading off, so a request that carries both isLoading and an error
    // opens on the failure.
    if (m_request.scanError)
        setScanError(m_request.scanError);
}

DamageRepairWindowSession::~DamageRepairWindowSession() = default;

void DamageRepairWindowSession::setCandidates(const QList<DamageRepairCandidate>& candidates)
{
    // Compared before the new list is stored. The flag moves only when the list crosses between
    // empty and filled: 3 tracks to 0 sets it, 0 to 2 clears it, and 0 to 0 leaves it as it was,
    // so a repeated empty update keeps the message of a finished review.
    if (candidates.isEmpty() != m_candidates.isEmpty())
        m_reviewEmptied = candidates.isEmpty();
    m_candidates = candidates;
    m_hasHistoryInputConflict = std::any_of(m_candidates.cbegin(), m_candidates.cend(), hasHistoryConflict);
    emit candidatesChanged();
}

void DamageRepairWindowSession::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit loadingChanged();
}

void DamageRepairWindowSession::setPreventsClose(bool prevents)
{
    if (prevents == m_preventsClose)
        return;
    m_preventsClose = prevents;
    emit preventsCloseChanged();
}

// The task object is kept after its scan for the next one, so a non-null m_scan alone does not
// mean that a scan runs.
bool DamageRepairWindowSession::isScanning() const { return m_scan && m_scan->inProgress(); }

void DamageRepairWindowSession::setScanError(const std::optional<QString>& error)
{
    // While the window's own scan runs, m_scanPhase and m_scanError belong to it, and a result
    // from the opener must not overwrite them.
    if (isScanning())
        return;
    if (error) {
        // A failure comes with a phase as well; if no scan has set one, a reading phase of 0 of 0
        // stands in.
        if (!m_scanPhase)
            m_scanPhase = DamageScanProgress{DamageScanPhase::reading, 0, 0};
        m_scanError = error;
        setLoading(false);
    } else if (m_scanError) {
        m_scanError.reset();
        m_scanPhase.reset();
    } else {
        return;
    }
    emit scanChanged();
}

QString DamageRepairWindowSession::scanPhaseText(const DamageScanProgress& phase)
{
    if (phase.phase == DamageScanPhase::analyzing)
        return localizedString(QStringLiteral("damage_scan_analyzing"));
    // The 0 of 0 phase that startScan sets gets the text without numbers. With 40 of 200 read, 200
    // goes in as the plural count and 40 as the formatted argument.
    if (phase.total < 1)
        return localizedString(QStringLiteral("damage_scan_reading_library"));
    return localizedPlural(
        QStringLiteral("damage_scan_progress_format"), phase.total, {localizedCount(phase.completed)});
}

std::optional<QString> DamageRepairWindowSession::emptyMessageOverride() const
{
    // Checked first because m_scanCompleted stays true after a scan: if a scan found 5 tracks and
    // the review removed them all, the message must say the review is done, not that nothing was
    // found. The list itself is not looked at, so the answer makes sense only while it is empty.
    if (m_reviewEmptied)
        return localizedOr(QStringLiteral("damage_review_done_message"),
            QStringLiteral("Nothing left to review: every track of this list has been dealt with."));
    if (!m_scanCompleted)
        return std::nullopt;
    return localizedString(QStringLiteral("damage_scan_no_candidates"));
}

void DamageRepairWindowSession::startScan()
{
    if (isScanning() || m_didComplete)
        return;
    // Created at the first scan and reused by later ones, so the signals are connected just once.
    // The session is its parent and deletes it.
    if (!m_scan) {
        m_scan = new DamageScanTask(DamageScanTask::Kind::window, m_request.scanScripts, this);
        connect(m_scan, &DamageScanTask::progressChanged, this, [this] { applyScanPhase(); });
        connect(m_scan, &DamageScanTask::finished, this, [this](bool succeeded) { applyScanResult(succeeded); });
    }
    // The old failure goes and a fresh phase is set before the task starts, so the view does not
    // show an earlier error beside a running scan.
    m_scanError.reset();
    m_scanPhase = DamageScanProgress{DamageScanPhase::reading, 0, 0};
    m_reviewEmptied = false;
    setLoading(true);
    const bool deep = platform::UserDefaults::standard().boolValue(QStringLiteral("damageRepairDeepHistoricalScan"));
    // One ID per scan ties its start and end entries together in the diagnostics.
    m_scanOperationID = QStringLiteral("repair_scan:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    AppLog::diagnostic(
        QStringLiteral("repair_scan_start"), m_scanOperationID, QJsonObject{{QStringLiteral("deep_history"), deep}});
    AppLog::write(QStringLiteral("[DamageRepair] Scan started (independent window)"));
    m_scan->start(deep);
    emit scanChanged();
}

void DamageRepairWindowSession::applyScanPhase()
{
    if (m_didComplete || !m_scan)
        return;
    m_scanPhase = DamageScanProgress{m_scan->phase(), m_scan->completed(), m_scan->total()};
    emit scanChanged();
}

void DamageRepairWindowSession::applyScanResult(bool succeeded)
{
    if (succeeded) {
        AppLog::diagnostic(QStringLiteral("repair_scan_end"), m_scanOperationID,
            QJsonObject{{QStringLiteral("outcome"), QStringLiteral("completed")},
                {QStringLiteral("candidate_count"), int(m_scan->candidates().size())}});
    } else {
        AppLog::diagnostic(QStringLiteral("repair_scan_end"), m_scanOperationID,
            QJsonObject{{QStringLiteral("outcome"),
                            m_scan->wasCancelled() ? QStringLiteral("cancelled") : QStringLiteral("error")},
                {QStringLiteral("error"), m_scan->failure()}});
    }
    // Once finish has run, m_candidates is what the opener gets, and a late result must not
    // replace it.
    if (m_didComplete)
        return;
    setLoading(false);
    if (succeeded) {
        // Replacing an earlier list of 4 with an empty result makes setCandidates raise
        // m_reviewEmptied, so the reset has to come after this call.
        setCandidates(m_scan->candidates());
        // A scan that finds nothing is no review that was dealt with.
        m_reviewEmptied = false;
        m_scanCompleted = true;
        m_scanPhase.reset();
    } else {
        // The view says what went wrong in words; the tool's own text goes
        // to the log.
        const QString format = localizedString(QStringLiteral("damage_scan_failed_format"));
        AppLog::write(QStringLiteral("[DamageRepair] ") + formatPlaceholders(format, {m_scan->failure()}));
        // m_scanPhase and the candidates are left as they are, so scanPhase still tells how far
        // the failed scan had come.
        m_scanError = formatPlaceholders(format, {scanFailureWords(m_scan->failure(), m_scan->wasCancelled())});
    }
    emit scanChanged();
}

void DamageRepairWindowSession::finish()
{
    if (m_didComplete)
        return;
    // Set before anything is cancelled or signalled, so that a second finish from a handler, or a
    // signal of the task during cancel, finds the session already closed.
    m_didComplete = true;
    if (isScanning()) {
        // The scan's own answer may never come: the window may be gone by then.
        m_scan->cancel();
        disconnect(m_scan, nullptr, this, nullptr);
        // Written here because after the disconnect applyScanResult no longer gets to log the end
        // of this operation.
        AppLog::diagnostic(QStringLiteral("repair_scan_end"), m_scanOperationID,
            QJsonObject{{QStringLiteral("outcome"), QStringLiteral("cancelled")},
                {QStringLiteral("error"), QStringLiteral("The window closed.")}});
    }
    emit finished();
    // The opener gets the list as last set, also when a running scan was cut short.
    if (m_request.completion)
        m_request.completion(m_candidates);
}

} // namespace sorvi
