#pragma once

#include "Runner/RunnerServices.h"

#include <QStringList>

namespace sorvi {

class NotificationManager;
class Runner;

// The run-finished notification and the once-per-run network warning.
// Main thread.
class RunNotificationCenter final : public RunNotifications
{
public:
    static constexpr int NetworkIssueNotifyThreshold = 3;

    // manager nullptr: NotificationManager::shared().
    explicit RunNotificationCenter(Runner& runner, NotificationManager* manager = nullptr);

    void resetRun() override;
    void notifyRunFinished(int exitCode) override;
    void noteNetworkIssue(const QString& message, bool force) override;

    int networkIssueCountThisRun() const { return m_networkIssueCount; }

    // The warning's body, with the hint paragraph for Simplified Chinese.
    static QString networkDegradedNotificationBody(bool simplifiedChineseHints);
    // From the stored UI language ("system": the first preferred language).
    static bool prefersSimplifiedChineseHints(const QString& languageCode, const QStringList& preferredLanguages);
    static bool prefersSimplifiedChineseHints();

private:
    NotificationManager& manager() const;

    Runner& m_runner;
    NotificationManager* m_manager;
    int m_networkIssueCount = 0;
    bool m_didNotifyNetworkDegraded = false;
};

} // namespace sorvi
