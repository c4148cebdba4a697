#pragma once

#include "Prerequisites/AppleDeveloperTokenSheetController.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace sorvi {

class SorviSlidingChoice;

// The sheet where the developer credential is typed, pasted or read from a
// key file, checked and saved. It mirrors its controller; closing it empties
// the form, secrets included.
class AppleDeveloperTokenSheet : public QDialog
{
    Q_OBJECT

public:
    // Answers the chosen file, or an empty text when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title)>;

    explicit AppleDeveloperTokenSheet(QWidget* parent = nullptr, FileChooser chooser = {});

    AppleDeveloperTokenSheetController& controller() { return m_controller; }
    void chooseKeyFile();

    // For tests and accessibility.
    QLineEdit* teamIDField() const { return m_teamID; }
    QLineEdit* keyIDField() const { return m_keyID; }
    QPlainTextEdit* pastedTokenEditor() const { return m_pasted; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* verifyButton() const { return m_verify; }
    QLabel* keyFileLabel() const { return m_keyFile; }
    SorviSlidingChoice* sourceChoice() const { return m_sourceChoice; }

signals:
    void removed();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void syncFromController();
    QWidget* buildSigningForm();
    QWidget* buildPastedForm();
    QWidget* buildHowTo();

    AppleDeveloperTokenSheetController m_controller;
    FileChooser m_chooser;
    SorviSlidingChoice* m_sourceChoice = nullptr;
    QStackedWidget* m_forms = nullptr;
    QLineEdit* m_teamID = nullptr;
    QLineEdit* m_keyID = nullptr;
    QLabel* m_keyFile = nullptr;
    QPlainTextEdit* m_pasted = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_verify = nullptr;
    bool m_syncing = false;
};

// The row of the settings window's advanced section: what is stored and
// whether it is usable, and the button that opens the sheet.
class AppleDeveloperTokenSettingsRow : public QWidget
{
    Q_OBJECT

public:
    AppleDeveloperTokenSettingsRow(std::function<void()> onRemoved, QWidget* parent = nullptr);
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QPushButton* button() const { return m_button; }
    AppleDeveloperTokenSettingsSummary& summary() { return m_summary; }
    // The sheet while it is shown, else null.
    AppleDeveloperTokenSheet* sheet() const { return m_sheet; }
    void openSheet();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateButton();

    std::function<void()> m_onRemoved;
    AppleDeveloperTokenSettingsSummary m_summary;
    QLabel* m_summaryLabel = nullptr;
    QPushButton* m_button = nullptr;
    QPointer<AppleDeveloperTokenSheet> m_sheet;
};

} // namespace sorvi
