/*
 * Runs the first-run wizard as a small state machine whose choices live in members until finish()
 * writes them. selectMode() or skipSetup() leaves the first step, advance() and goBack() walk the
 * others, and the Han-family page is passed over when that target is off. completeSetup() takes a
 * snapshot and starts a timer, whose callback is finish(). While the timer handle exists, and for
 * good once m_finished is set, navigation and a second completion are refused; the setters for
 * single choices carry no such guard.
 */
#include "Settings/SetupWizard.h"

#include "Common/ExperienceConsent.h"
#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "Stores/SortMetadataSettings.h"
#include "platform/TimerService.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace sorvi {

namespace {

struct StepInfo
{
    // Title and subtitle are keys for localizedString(), not text to display.
    const char* title;
    const char* subtitle;
    const char* symbol;
};

// Indexed by the numeric value of Step, so the rows must follow the order of the enum.
// Step::writeMode is 3 and picks the fourth row, "setup.write_mode.title". A new step needs a row
// at the matching place and a larger array size.
constexpr std::array<StepInfo, 6> stepInfo{{
    {"setup.title", "setup.subtitle", "wand.and.stars"},
    {"settings_target_languages", "setup.languages_subtitle", "globe"},
    {"settings_han_family_mode_label", "setup.han_family_mode.subtitle", "character.book.closed"},
    {"setup.write_mode.title", "setup.write_mode.subtitle", "square.and.pencil"},
    {"setup.how_to_use.title", "setup.how_to_use.subtitle", "lightbulb.fill"},
    {"experience.title", "experience.optional", "heart.text.clipboard"},
}};

// There is no range check here, so an integer from outside has to pass through stepFromRawValue()
// first.
const StepInfo& info(SetupWizard::Step step) { return stepInfo[static_cast<std::size_t>(step)]; }

// Japanese, Korean and the Han family: the choices the wizard starts with
// and Skip restores.
constexpr std::array<bool, SetupWizard::TargetCount> defaultTargets{
    true, true, true, false, false, false, false, false, false};

} // namespace

const QList<SetupWizard::Target>& SetupWizard::allTargets()
{
    static const QList<Target> targets{Target::japanese, Target::hanFamily, Target::korean, Target::thai,
        Target::englishUS, Target::englishGB, Target::germanDE, Target::frenchFR, Target::spanishES};
    return targets;
}

QString SetupWizard::settingKey(Target target)
{
    // Without a default case, a compiler that checks switches can report a target added without a
    // key. The empty string after the switch is reached only by a value outside the enum.
    switch (target) {
    case Target::japanese:
        return QString::fromLatin1(SettingKey::fixJapanese);
    case Target::hanFamily:
        return QString::fromLatin1(SettingKey::fixHanFamily);
    case Target::korean:
        return QString::fromLatin1(SettingKey::fixKorean);
    case Target::thai:
        return QString::fromLatin1(SettingKey::fixThai);
    case Target::englishUS:
        return QString::fromLatin1(SettingKey::fixEnglishUS);
    case Target::englishGB:
        return QString::fromLatin1(SettingKey::fixEnglishGB);
    case Target::germanDE:
        return QString::fromLatin1(SettingKey::fixGermanDE);
    case Target::frenchFR:
        return QString::fromLatin1(SettingKey::fixFrenchFR);
    case Target::spanishES:
        return QString::fromLatin1(SettingKey::fixSpanishES);
    }
    return {};
}

std::optional<SetupWizard::Step> SetupWizard::stepFromRawValue(int raw)
{
    // The upper bound is the last step: 5 is accepted, while 6 and -1 give nullopt. A step added
    // after experience has to replace it in this test.
    if (raw < 0 || raw > static_cast<int>(Step::experience))
        return std::nullopt;
    return static_cast<Step>(raw);
}

QString SetupWizard::titleKey(Step step) { return QString::fromLatin1(info(step).title); }
QString SetupWizard::subtitleKey(Step step) { return QString::fromLatin1(info(step).subtitle); }
QString SetupWizard::symbolName(Step step) { return QString::fromLatin1(info(step).symbol); }

// The setup and both defaults are held by reference and must outlive the wizard. The Han-family
// mode and the consent start from what is stored, whereas the targets start from defaultTargets
// whatever the stored switches say.
SetupWizard::SetupWizard(
    EnvironmentSetup& setup, platform::UserDefaults& defaults, platform::UserDefaults& consent, QObject* parent)
    : QObject(parent)
    , m_setup(setup)
    , m_defaults(defaults)
    , m_consent(consent)
    // Taking part is opt-in: off until the user turns it on.
    , m_experienceEnrolled(ExperienceConsent::storedEnrolled(consent).value_or(false))
    , m_targets(defaultTargets)
    , m_selectedHanFamilyMode(storedHanFamilyModeRaw(defaults))
{ }

SetupWizard::SetupWizard(EnvironmentSetup& setup, QObject* parent)
    : SetupWizard(setup, platform::UserDefaults::standard(), ExperienceConsent::defaults(), parent)
{ }

// Defined here because the header only forward-declares TimerHandle, and unique_ptr needs the
// complete type to delete it.
SetupWizard::~SetupWizard() = default;

QString SetupWizard::stepTitle() const { return localizedString(titleKey(m_currentStep)); }
QString SetupWizard::stepSubtitle() const { return localizedString(subtitleKey(m_currentStep)); }

void SetupWizard::setSelectedApplyChanges(bool apply)
{
    // An unchanged value emits nothing, so a view that writes its value back on choicesChanged
    // does not loop. The other setters follow the same rule.
    if (m_selectedApplyChanges == apply)
        return;
    m_selectedApplyChanges = apply;
    emit choicesChanged();
}

void SetupWizard::setSelectedHanFamilyMode(const QString& raw)
{
    if (m_selectedHanFamilyMode == raw)
        return;
    m_selectedHanFamilyMode = raw;
    emit choicesChanged();
}

void SetupWizard::setExperienceEnrolled(bool enrolled)
{
    if (m_experienceEnrolled == enrolled)
        return;
    m_experienceEnrolled = enrolled;
    emit choicesChanged();
}

void SetupWizard::setTarget(Target target, bool on)
{
    // The enum value is the array index, so Target must keep running from 0 without gaps and
    // TargetCount must match it.
    bool& value = m_targets[static_cast<std::size_t>(target)];
    if (value == on)
        return;
    value = on;
    emit choicesChanged();
}

bool SetupWizard::anyTargetSelected() const
{
    return std::any_of(m_targets.begin(), m_targets.end(), [](bool on) { return on; });
}

// Depends on the numeric order of Step: the range covers 1 to 4, which leaves out the mode page,
// left by choosing a card or skipping, and the last page, left by Done.
bool SetupWizard::hasNext() const { return m_currentStep >= Step::targetLanguages && m_currentStep <= Step::howToUse; }

bool SetupWizard::canAdvance() const
{
    if (!hasNext() || isCompleting() || m_finished)
        return false;
    // Only the language page has a condition of its own: at least one target must be on.
    return m_currentStep != Step::targetLanguages || anyTargetSelected();
}

void SetupWizard::moveTo(Step target)
{
    // The direction has to be worked out before m_currentStep is overwritten. Both are set before
    // the signal, so a handler reads the new state. Going from howToUse (4) to experience (5) is
    // forward; going back from experience to mode (0) after a skip is not.
    m_movingForward = static_cast<int>(m_currentStep) < static_cast<int>(target);
    m_currentStep = target;
    emit currentStepChanged(target);
}

void SetupWizard::selectMode(SetupMode mode)
{
    if (m_currentStep != Step::mode || isCompleting() || m_finished)
        return;
    m_pendingModeSelection = mode;
    // A mode card starts the later pages afresh, keeping the target choices.
    m_selectedHanFamilyMode = storedHanFamilyModeRaw(m_defaults);
    m_selectedApplyChanges = true;
    emit choicesChanged();
    moveTo(Step::targetLanguages);
}

void SetupWizard::goBack()
{
    if (isCompleting() || m_finished)
        return;
    // The same test as in advance(), so Back from the write-mode page returns to the page that led
    // there.
    const bool viaHanFamily = target(Target::hanFamily);
    switch (m_currentStep) {
    case Step::mode:
        return;
    case Step::targetLanguages:
        return moveTo(Step::mode);
    case Step::hanFamilyMode:
        return moveTo(Step::targetLanguages);
    case Step::writeMode:
        return moveTo(viaHanFamily ? Step::hanFamilyMode : Step::targetLanguages);
    case Step::howToUse:
        return moveTo(Step::writeMode);
    case Step::experience:
        // A skipped setup came straight from the first page, so Back returns there instead of to
        // pages the user never saw.
        return moveTo(m_skippedSetup ? Step::mode : Step::howToUse);
    }
}

void SetupWizard::advance()
{
    if (!canAdvance())
        return;
    switch (m_currentStep) {
    case Step::targetLanguages:
        return moveTo(target(Target::hanFamily) ? Step::hanFamilyMode : Step::writeMode);
    case Step::hanFamilyMode:
        return moveTo(Step::writeMode);
    case Step::writeMode:
        return moveTo(Step::howToUse);
    case Step::howToUse:
        // Forgets an earlier skip. After skip, Back, a mode card and the full walk, a flag still
        // set would send Back from the last page to the first.
        m_skippedSetup = false;
        return moveTo(Step::experience);
    // canAdvance() has already refused both steps; the cases keep the switch complete.
    case Step::mode:
    case Step::experience:
        return;
    }
}

void SetupWizard::applyDefaultChoices()
{
    // Resets the targets too, which selectMode() leaves alone. The consent choice is not touched.
    m_targets = defaultTargets;
    m_selectedHanFamilyMode = storedHanFamilyModeRaw(m_defaults);
    m_selectedApplyChanges = true;
    emit choicesChanged();
}

void SetupWizard::skipSetup()
{
    if (m_currentStep != Step::mode || isCompleting() || m_finished)
        return;
    // Needed even on the first page: the user may have made choices, come back and then skipped,
    // and those choices must not be saved.
    applyDefaultChoices();
    m_pendingModeSelection = SetupMode::traditional;
    m_skippedSetup = true;
    moveTo(Step::experience);
}

void SetupWizard::completeSetup()
{
    // A second press while the first is being saved, or after it, does nothing.
    if (m_currentStep != Step::experience || isCompleting() || m_finished)
        return;
    m_setup.setSettingUp(true);
    Captured captured;
    // Targets, mode and the write choice are frozen here, so changing them during the delay does
    // not alter what finish() saves.
    captured.targets = m_targets;
    captured.enhanced = m_pendingModeSelection == SetupMode::enhanced;
    captured.applyChanges = m_selectedApplyChanges;
    // Holding the handle is what makes isCompleting() true. The snapshot is captured by value
    // because the local one is gone when the timer fires.
    m_finishTimer = platform::timerService().start(FinishDelayMs, 0, false, [this, captured] { finish(captured); });
}

void SetupWizard::finish(const Captured& captured)
{
    m_finishTimer.reset();
    // Nothing sets this back, so a finished wizard cannot be walked or completed again.
    m_finished = true;
    const auto at = [&captured](Target target) { return captured.targets[static_cast<std::size_t>(target)]; };
    {
        // The inner block bounds the batch: it ends before finished() is emitted.
        platform::UserDefaults::Batch batch(m_defaults);
        m_defaults.set(QString::fromLatin1(SettingKey::experimentalTargetLanguages), true);
        m_defaults.set(QString::fromLatin1(SettingKey::experimentalAllLanguages), false);
        // These three and the six in the later loop make up the nine targets. A new target has to
        // join one of the two loops, or its choice is not saved.
        for (Target target : {Target::japanese, Target::korean, Target::hanFamily})
            m_defaults.set(settingKey(target), at(target));
        // The per-script Chinese switches that the Han-family switch replaces.
        for (const char* legacy : {SettingKey::fixZhHant, SettingKey::fixZhHantTW, SettingKey::fixZhHans})
            m_defaults.set(QString::fromLatin1(legacy), false);
        m_defaults.set(QString::fromLatin1(SettingKey::hanFallbackScriptConversion), true);
        m_defaults.set(QString::fromLatin1(SettingKey::hanFamilyMode), m_selectedHanFamilyMode);
        for (Target target :
            {Target::thai, Target::englishUS, Target::englishGB, Target::germanDE, Target::frenchFR, Target::spanishES})
            m_defaults.set(settingKey(target), at(target));
        m_defaults.set(QString::fromLatin1(SettingKey::skipLocalUploadedTracks), true);
        migrateOriginalLanguageSortDefaults(m_defaults);

        // The consent choice as it stands now, not as it stood at Done.
        ExperienceConsent::record(m_consent, m_experienceEnrolled);
        // Emitted after the record call, so a listener that reads the consent finds the new
        // choice.
        emit consentDidChange();

        m_setup.setSetupComplete(true);
        // Ends the state that completeSetup() switched on when Done was pressed.
        m_setup.setSettingUp(false);
        m_defaults.set(QString::fromLatin1(SettingKey::environmentSetupComplete), true);
        m_defaults.set(QString::fromLatin1(SettingKey::enhancedMode), captured.enhanced);
        m_defaults.set(QString::fromLatin1(SettingKey::applyChanges), captured.applyChanges);
    }
    emit finished();
}

} // namespace sorvi
