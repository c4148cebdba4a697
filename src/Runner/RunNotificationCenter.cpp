#include "Runner/RunNotificationCenter.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/NotificationManager.h"
#include "Runner/Runner.h"
#include "platform/SystemLocale.h"
#include "platform/UserDefaults.h"

namespace sorvi {

RunNotificationCenter::RunNotificationCenter(Runner& runner, NotificationManager* manager)
    : m_runner(runner)
    , m_manager(manager)
{ }

NotificationManager& RunNotificationCenter::manager() const
{
    return m_manager ? *m_manager : NotificationManager::shared();
}

void RunNotificationCenter::resetRun()
{
    m_networkIssueCount = 0;
    m_didNotifyNetworkDegraded = false;
}

void RunNotificationCenter::notifyRunFinished(int exitCode)
{
    const RunTrigger trigger = m_runner.m_currentRunTrigger;
    const auto config = m_runner.lastRunConfig();
    // A scheduled new-tracks check that found nothing to write stays quiet.
    if (exitCode == 0 && trigger == RunTrigger::scheduled && config
        && config->incrementalDiscoveryMode == IncrementalDiscoveryMode::persistentId
        && m_runner.lastCompletedRunWriteCount() == 0) {
        AppLog::write(QStringLiteral("[Notification] Suppressed scheduled PID incremental completion notification "
                                     "because no tracks were written."));
        return;
    }
    manager().postRunFinished(trigger, exitCode, m_runner.lastError());
}

void RunNotificationCenter::noteNetworkIssue(const QString& message, bool force)
{
    ++m_networkIssueCount;
    if (m_didNotifyNetworkDegraded)
        return;
    if (!force && m_networkIssueCount < NetworkIssueNotifyThreshold)
        return;
    m_didNotifyNetworkDegraded = true;
    AppLog::write(
        QStringLiteral("[Notification] Network warning after %1 issue(s): ").arg(m_networkIssueCount) + message);
    manager().post(localizedString(QStringLiteral("notification_network_degraded_title")),
        networkDegradedNotificationBody(prefersSimplifiedChineseHints()));
}

QString RunNotificationCenter::networkDegradedNotificationBody(bool simplifiedChineseHints)
{
    QString body = localizedString(QStringLiteral("notification_network_degraded_body"));
    if (simplifiedChineseHints) {
        const QString key = QStringLiteral("notification_network_degraded_vpn_hint");
        const QString hint = localizedString(key);
        if (!hint.isEmpty() && hint != key)
            body += QLatin1Char('\n') + hint;
    }
    return body;
}

bool RunNotificationCenter::prefersSimplifiedChineseHints(
    const QString& languageCode, const QStringList& preferredLanguages)
{
    const QString code = languageCode.toLower();
    if (code == QLatin1String("zh-hans") || code == QLatin1String("zh-cn"))
        return true;
    if (code != QLatin1String("system"))
        return false;
    const QString first = preferredLanguages.isEmpty() ? QString() : preferredLanguages.first().toLower();
    return first.startsWith(QLatin1String("zh-hans")) || first.startsWith(QLatin1String("zh-cn"));
}

bool RunNotificationCenter::prefersSimplifiedChineseHints()
{
    const QString code = platform::UserDefaults::standard()
                             .stringValue(QStringLiteral("languageCode"))
                             .value_or(QStringLiteral("system"));
    return prefersSimplifiedChineseHints(code, platform::preferredLanguages());
}

} // namespace sorvi
