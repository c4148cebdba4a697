#include "Home/RepairReviewWindows.h"

#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"

namespace sorvi {

bool RepairReviewWindows::isOpen(const QString& key) const { return m_coordinator.isOpen(key); }

void RepairReviewWindows::refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading)
{
    DamageRepairWindowController* controller = m_coordinator.controller(key);
    if (!controller)
        return;
    controller->session().setCandidates(candidates);
    controller->session().setLoading(isLoading);
    controller->focus();
}

bool RepairReviewWindows::open(const HomeReviewSession& session)
{
    DamageRepairWindowSession::Request request;
    request.key = session.key;
    request.windowIdentifier = session.windowIdentifier;
    request.persistenceScope = session.persistenceScope;
    switch (session.mode) {
    case HomeReviewSession::Mode::repair:
        request.mode = DamageRepairMode::repair;
        break;
    case HomeReviewSession::Mode::restoreOnly:
        request.mode = DamageRepairMode::restoreOnly;
        break;
    case HomeReviewSession::Mode::modificationHistory:
        request.mode = DamageRepairMode::modificationHistory;
        break;
    }
    request.initialLookupRegions = session.initialLookupRegions;
    request.onModificationHistoryChanged = session.onModificationHistoryChanged;
    request.candidates = session.candidates;
    request.isLoading = session.isLoading;
    request.completion = session.completion;
    return m_coordinator.open(std::move(request));
}

void RepairReviewWindows::openMetadataRepair() { m_coordinator.openMetadataRepairWindow(); }

} // namespace sorvi
