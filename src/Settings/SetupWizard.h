#pragma once

#include "Prerequisites/EnvironmentSetup.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace sorvi::platform {
class TimerHandle;
class UserDefaults;
} // namespace sorvi::platform

namespace sorvi {

// The first-run setup wizard without its view: the step shown, the choices
// of every page and the completion. The pages edit this state only; Done
// writes everything in one go half a second later (time for the
// "configuring" indicator to show) and then asks the view to close.
class SetupWizard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)

public:
    enum class Step { mode = 0, targetLanguages, hanFamilyMode, writeMode, howToUse, experience };
    Q_ENUM(Step)
    using SetupMode = EnvironmentSetup::SetupMode;

    // The nine target-language choices, in the order of the language page.
    enum class Target { japanese, hanFamily, korean, thai, englishUS, englishGB, germanDE, frenchFR, spanishES };
    static constexpr int TargetCount = 9;
    static const QList<Target>& allTargets();
    // The standard-defaults key a target choice is saved under.
    static QString settingKey(Target target);

    static constexpr int FinishDelayMs = 500;

    static std::optional<Step> stepFromRawValue(int raw);
    static QString titleKey(Step step);
    static QString subtitleKey(Step step);
    static QString symbolName(Step step);

    // defaults: the standard domain; consent: the experience-consent suite.
    SetupWizard(EnvironmentSetup& setup, platform::UserDefaults& defaults, platform::UserDefaults& consent,
        QObject* parent = nullptr);
    explicit SetupWizard(EnvironmentSetup& setup, QObject* parent = nullptr);
    ~SetupWizard() override;

    EnvironmentSetup& environmentSetup() const { return m_setup; }

    Step currentStep() const { return m_currentStep; }
    QString stepTitle() const;
    QString stepSubtitle() const;
    bool movingForward() const { return m_movingForward; }
    bool skippedSetup() const { return m_skippedSetup; }
    // From Done until the choices are saved.
    bool isCompleting() const { return m_finishTimer != nullptr; }
    bool isFinished() const { return m_finished; }

    SetupMode pendingModeSelection() const { return m_pendingModeSelection; }
    bool selectedApplyChanges() const { return m_selectedApplyChanges; }
    void setSelectedApplyChanges(bool apply);
    QString selectedHanFamilyMode() const { return m_selectedHanFamilyMode; }
    void setSelectedHanFamilyMode(const QString& raw);
    bool experienceEnrolled() const { return m_experienceEnrolled; }
    void setExperienceEnrolled(bool enrolled);
    bool target(Target target) const { return m_targets[static_cast<int>(target)]; }
    void setTarget(Target target, bool on);
    bool anyTargetSelected() const;

    // Whether Next is offered and may be pressed on the current step.
    bool hasNext() const;
    bool canAdvance() const;

    void selectMode(SetupMode mode);
    void goBack();
    void skipSetup();
    void applyDefaultChoices();
    void advance();
    void completeSetup();

signals:
    void currentStepChanged(sorvi::SetupWizard::Step step);
    // Any page choice changed.
    void choicesChanged();
    // The consent keys were just written; the report uploader drops its
    // queue when consent is no longer held.
    void consentDidChange();
    // Everything is saved: the view closes.
    void finished();

private:
    struct Captured
    {
        std::array<bool, TargetCount> targets{};
        bool enhanced = false;
        bool applyChanges = true;
    };

    void moveTo(Step target);
    void finish(const Captured& captured);

    EnvironmentSetup& m_setup;
    platform::UserDefaults& m_defaults;
    platform::UserDefaults& m_consent;

    Step m_currentStep = Step::mode;
    bool m_experienceEnrolled = true;
    bool m_skippedSetup = false;
    bool m_movingForward = true;
    SetupMode m_pendingModeSelection = SetupMode::traditional;
    bool m_selectedApplyChanges = true;
    std::array<bool, TargetCount> m_targets{};
    QString m_selectedHanFamilyMode;
    std::unique_ptr<platform::TimerHandle> m_finishTimer;
    bool m_finished = false;
};

} // namespace sorvi
