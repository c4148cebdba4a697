#pragma once

#include "Home/HomeServices.h"

#include <QHash>

namespace sorvi {

// The coordinator's seam until the repair review window exists: it keeps the
// sessions the home window opens by key, as the coordinator will, and logs
// them, so reopening refreshes instead of duplicating.
class PendingReviewWindows : public ReviewWindowCoordinator
{
public:
    bool isOpen(const QString& key) const override { return m_sessions.contains(key); }
    void refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading) override;
    void open(const HomeReviewSession& session) override;
    void openMetadataRepair() override;
    // The window completed: hands back what remains and unregisters it.
    void complete(const QString& key, const QList<DamageRepairCandidate>& remaining);
    const HomeReviewSession* session(const QString& key) const;

private:
    QHash<QString, HomeReviewSession> m_sessions;
};

} // namespace sorvi
