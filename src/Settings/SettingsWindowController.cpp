/*
 * Builds the list of visible sections, keeps the window's copy of the runner state, and turns
 * requests stored in the user defaults into calls of the callbacks given at construction. Setters
 * only write the setting; the section and language signals come from watchedKeyChanged(), so a
 * change made elsewhere is reported the same way. Stored requests are picked up when the window
 * appears and again when a notification or a key change arrives while it exists. Each request is
 * cleared before its callback runs.
 */
#include "Settings/SettingsWindowController.h"

#include "Common/AppEvents.h"
#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Common/SettingNormalizers.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

namespace sorvi {
namespace {

namespace K = SettingKey;

const QStringList& sharePromptPolicies()
{
    // The first entry is also the fallback of sharePromptPolicy(), so "always" has to stay in
    // front.
    static const QStringList policies{QStringLiteral("always"), QStringLiteral("manualOnly"), QStringLiteral("never")};
    return policies;
}

} // namespace

SettingsWindowController::SettingsWindowController(
    platform::UserDefaults& defaults, bool runnerIsRunning, Actions actions, QObject* parent)
    : SettingsSectionController(defaults,
        settingKeySet(
            {K::showAdvancedSettings, K::languageCode, K::runSharePromptPolicy, K::pendingDamageRepairAutoOpen}),
        parent)
    , m_actions(std::move(actions))
    , m_runnerIsRunning(runnerIsRunning)
{
    connect(&AppEvents::instance(), &AppEvents::settingsQuickActionRequested, this,
        &SettingsWindowController::consumePendingQuickAction);
}

QList<SettingsSection> SettingsWindowController::visibleSections() const
{
    using S = SettingsSection;
    QList<SettingsSection> sections{S::share, S::general, S::operationMode, S::experienceReports, S::targetLanguages,
        S::hanFamily, S::schedule, S::runScope, S::performance, S::maintenance, S::updates, S::reset, S::developer};
    // Appended after the fixed sections, so switching this on or off never moves the other
    // entries.
    if (showAdvancedSettings())
        sections << S::advanced << S::logging;
    return sections;
}

bool SettingsWindowController::showAdvancedSettings() const { return boolSetting(K::showAdvancedSettings); }

void SettingsWindowController::setShowAdvancedSettings(bool on)
{
    if (on != showAdvancedSettings())
        writeSetting(K::showAdvancedSettings, on);
}

QString SettingsWindowController::languageCode() const { return stringSetting(K::languageCode); }

QString SettingsWindowController::pickerIdentity(const QString& name) const
{
    // Two codes that map to the same app language give the same identity, so moving between them
    // rebuilds no picker.
    return name + QLatin1Char('-') + rawValue(appLanguageFromCode(languageCode()));
}

QString SettingsWindowController::sharePromptPolicy() const
{
    const QString stored = stringSetting(K::runSharePromptPolicy);
    // An unknown text is replaced only in the answer; the stored value stays as it is.
    return sharePromptPolicies().contains(stored) ? stored : sharePromptPolicies().first();
}

void SettingsWindowController::setSharePromptPolicy(const QString& policy)
{
    // Compared with the raw stored text, not with sharePromptPolicy(). If "foo" is stored, the
    // getter already answers "always", yet choosing "always" must still overwrite "foo".
    if (policy != stringSetting(K::runSharePromptPolicy))
        writeSetting(K::runSharePromptPolicy, policy);
}

void SettingsWindowController::openSharePanel()
{
    if (m_actions.openSharePanel)
        m_actions.openSharePanel();
}

void SettingsWindowController::setRunnerRunning(bool running)
{
    if (running == m_runnerIsRunning)
        return;
    m_runnerIsRunning = running;
    emit runnerRunningChanged(running);
}

void SettingsWindowController::handleAppear()
{
    syncIncrementalDiscoveryWithIgnoreCache(defaults());
    consumePendingQuickAction();
    // Catches a flag set before this controller existed, for which no key change would arrive.
    if (boolSetting(K::pendingDamageRepairAutoOpen))
        startAutoOpenDamageScan();
}

void SettingsWindowController::formAppeared()
{
    // Started in a later turn; the window does not wait for it.
    if (m_actions.startUpdateManager)
        QTimer::singleShot(0, QCoreApplication::instance(), m_actions.startUpdateManager);
}

bool SettingsWindowController::consumePendingQuickAction()
{
    const QString key = QString::fromLatin1(K::pendingSettingsQuickAction);
    const QVariant stored = defaults().object(key);
    // A missing key gives an invalid variant, which also fails this test and ends here.
    if (stored.metaType().id() != QMetaType::QString)
        return false;
    const QString action = stored.toString();
    std::function<void()> start;
    if (action == QLatin1String(QuickActionRegroup) && m_actions.startRegroup)
        start = m_actions.startRegroup;
    else if (action == QLatin1String(QuickActionMetadataRepair) && m_actions.startDamageScan)
        start = [scan = m_actions.startDamageScan] { scan(true, true); };
    // Unknown, or nothing here can carry it out: it stays for later.
    if (!start)
        return false;
    // Removed first: the repeated notifications of one request find nothing.
    defaults().remove(key);
    start();
    return true;
}

void SettingsWindowController::startAutoOpenDamageScan()
{
    // Without the callback the flag stays set, so the request is not lost.
    if (!m_actions.startDamageScan)
        return;
    // Cleared before the scan starts. If this write comes back through watchedKeyChanged(), the
    // flag already reads false there and no second scan begins.
    writeSetting(K::pendingDamageRepairAutoOpen, false);
    m_actions.startDamageScan(true, true);
}

void SettingsWindowController::watchedKeyChanged(const QString& key)
{
    if (key == QLatin1String(K::showAdvancedSettings))
        emit sectionsChanged();
    else if (key == QLatin1String(K::languageCode))
        emit languageChanged();
    else if (key == QLatin1String(K::pendingDamageRepairAutoOpen) && boolSetting(K::pendingDamageRepairAutoOpen))
        startAutoOpenDamageScan();
}

} // namespace sorvi
