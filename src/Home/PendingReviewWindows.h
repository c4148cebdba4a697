#pragma once

#include "Home/HomeServices.h"

#include <QHash>

namespace sorvi {

// The coordinator's seam until the repair review window exists: it keeps the
// sessions the home window opens by key, as the coordinator will, and logs
// them, so reopening refreshes instead of duplicating. Without a window to
// show it says so, and keeps nothing.
class PendingReviewWindows : public ReviewWindowCoordinator
{
public:
    explicit PendingReviewWindows(bool showsWindows = true)
        : m_showsWindows(showsWindows)
    { }
    bool isOpen(const QString& key) const override { return m_sessions.contains(key); }
    void refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading) override;
    bool open(const HomeReviewSession& session) override;
    void openMetadataRepair() override;
    // The window completed: hands back what remains and unregisters it.
    void complete(const QString& key, const QList<DamageRepairCandidate>& remaining);
    const HomeReviewSession* session(const QString& key) const;

private:
    bool m_showsWindows;
    QHash<QString, HomeReviewSession> m_sessions;
};

} // namespace sorvi
