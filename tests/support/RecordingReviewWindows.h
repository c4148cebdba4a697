#pragma once

#include "Common/AppLog.h"
#include "Home/HomeServices.h"

#include <QHash>

namespace sorvi::test {

// The home window's review openers without windows: keeps the sessions it is
// asked to open by key, as the repair window coordinator does, and logs them,
// so tests see reopening refresh instead of duplicating. With showsWindows
// false every open fails, as when no window can be made.
class RecordingReviewWindows : public ReviewWindowCoordinator
{
public:
    explicit RecordingReviewWindows(bool showsWindows = true)
        : m_showsWindows(showsWindows)
    { }
    bool isOpen(const QString& key) const override { return m_sessions.contains(key); }

    void refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading) override
    {
        auto found = m_sessions.find(key);
        if (found == m_sessions.end())
            return;
        found->candidates = candidates;
        found->isLoading = isLoading;
    }

    bool open(const HomeReviewSession& session) override
    {
        AppLog::write(
            QStringLiteral("[DamageRepair] Review %1 holds %2 rows.").arg(session.key).arg(session.candidates.size()));
        if (!m_showsWindows)
            return false;
        m_sessions.insert(session.key, session);
        return true;
    }

    void openMetadataRepair() override { AppLog::write(QStringLiteral("[DamageRepair] Metadata repair requested.")); }

    // The window completed: hands back what remains and unregisters it.
    void complete(const QString& key, const QList<DamageRepairCandidate>& remaining)
    {
        const auto found = m_sessions.constFind(key);
        if (found == m_sessions.constEnd())
            return;
        const HomeReviewSession session = *found;
        m_sessions.remove(key);
        if (session.completion)
            session.completion(remaining);
    }

    const HomeReviewSession* session(const QString& key) const
    {
        const auto found = m_sessions.constFind(key);
        return found == m_sessions.constEnd() ? nullptr : &*found;
    }

private:
    bool m_showsWindows;
    QHash<QString, HomeReviewSession> m_sessions;
};

} // namespace sorvi::test
