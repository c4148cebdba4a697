#include "Home/PendingReviewWindows.h"

#include "Common/AppLog.h"

namespace sorvi {

void PendingReviewWindows::refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading)
{
    auto found = m_sessions.find(key);
    if (found == m_sessions.end())
        return;
    found->candidates = candidates;
    found->isLoading = isLoading;
}

bool PendingReviewWindows::open(const HomeReviewSession& session)
{
    AppLog::write(
        QStringLiteral("[DamageRepair] Review %1 holds %2 rows.").arg(session.key).arg(session.candidates.size()));
    if (!m_showsWindows)
        return false;
    m_sessions.insert(session.key, session);
    return true;
}

void PendingReviewWindows::openMetadataRepair()
{
    AppLog::write(QStringLiteral("[DamageRepair] Metadata repair requested."));
}

void PendingReviewWindows::complete(const QString& key, const QList<DamageRepairCandidate>& remaining)
{
    const auto found = m_sessions.constFind(key);
    if (found == m_sessions.constEnd())
        return;
    const HomeReviewSession session = *found;
    m_sessions.remove(key);
    if (session.completion)
        session.completion(remaining);
}

const HomeReviewSession* PendingReviewWindows::session(const QString& key) const
{
    const auto found = m_sessions.constFind(key);
    return found == m_sessions.constEnd() ? nullptr : &*found;
}

} // namespace sorvi
