#pragma once

#include <QDialog>
#include <QPointer>
#include <QVariantAnimation>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace sorvi {

class EnvironmentSetup;
class SetupSymbol;
class SetupWizard;

// The first-run setup wizard as a window-modal sheet: the step's header and
// page, and Skip/Back and Next/Done below. It saves nothing itself (the
// wizard does, on Done) and closes itself once everything is saved; while
// that is under way neither Escape nor the close button dismiss it.
class SetupSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SheetWidth = 640;
    static constexpr int SheetHeight = 560;

    explicit SetupSheet(EnvironmentSetup& setup, QWidget* parent = nullptr);
    ~SetupSheet() override;

    SetupWizard& wizard() const { return *m_wizard; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    SetupSymbol* headerSymbol() const { return m_symbol; }
    QWidget* page() const { return m_page; }
    // Skip on the first step, Back on the others.
    QAbstractButton* leftButton() const { return m_leftButton; }
    // Next or Done; null on the first step, whose cards move on by themselves.
    QAbstractButton* rightButton() const { return m_rightButton; }
    // The "configuring" row shown instead of the buttons while saving.
    QWidget* configuringIndicator() const { return m_configuring; }
    bool isTransitionRunning() const;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showStep();
    QWidget* buildBottomBar(QWidget* parent);
    void updateSettingUp(bool settingUp);
    void animateIn(QWidget* content, bool forward);
    void bounceSymbol();

    EnvironmentSetup& m_setup;
    SetupWizard* m_wizard = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    SetupSymbol* m_symbol = nullptr;
    QWidget* m_page = nullptr;
    QWidget* m_navigation = nullptr;
    QWidget* m_configuring = nullptr;
    QAbstractButton* m_leftButton = nullptr;
    QAbstractButton* m_rightButton = nullptr;
    QPointer<QVariantAnimation> m_transition;
};

} // namespace sorvi
