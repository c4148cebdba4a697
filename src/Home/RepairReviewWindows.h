#pragma once

#include "Home/HomeServices.h"

namespace sorvi {

class DamageRepairWindowCoordinator;

// The home window's review openers over the repair window coordinator: one
// window per session key, reused while it is open.
class RepairReviewWindows : public ReviewWindowCoordinator
{
public:
    explicit RepairReviewWindows(DamageRepairWindowCoordinator& coordinator)
        : m_coordinator(coordinator)
    { }
    bool isOpen(const QString& key) const override;
    void refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading) override;
    bool open(const HomeReviewSession& session) override;
    void openMetadataRepair() override;

private:
    DamageRepairWindowCoordinator& m_coordinator;
};

} // namespace sorvi
