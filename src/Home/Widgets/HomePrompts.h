#pragma once

#include <QDialog>

#include <functional>

class QPushButton;
class QPlainTextEdit;

namespace sorvi {

// The auto-run onboarding prompt, a window-modal sheet 440 wide and 320
// high (360 while the cache is bypassed, with the texts that say so).
class AutoRunOnboardingDialog : public QDialog
{
    Q_OBJECT

public:
    AutoRunOnboardingDialog(
        bool ignoreCache, std::function<void()> onEnable, std::function<void()> onSkip, QWidget* parent = nullptr);
    QPushButton* enableButton() const { return m_enable; }
    QPushButton* skipButton() const { return m_skip; }

private:
    QPushButton* m_enable = nullptr;
    QPushButton* m_skip = nullptr;
};

// The regional catalogue notice: 460 by 430, the message selectable in a
// scroll area at most 280 high, one button that answers Escape.
class ChinaAppleProxyDialog : public QDialog
{
    Q_OBJECT

public:
    ChinaAppleProxyDialog(const QString& message, QWidget* parent = nullptr);
    QPlainTextEdit* messageView() const { return m_message; }
    QPushButton* dismissButton() const { return m_dismiss; }

private:
    QPlainTextEdit* m_message = nullptr;
    QPushButton* m_dismiss = nullptr;
};

// The header of both prompts: symbol, title and an optional message.
QWidget* makePromptHeader(const QString& systemImage, const QString& title, const QString& message, QWidget* parent);

} // namespace sorvi
