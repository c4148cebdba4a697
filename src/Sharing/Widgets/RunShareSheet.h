#pragma once

#include "Sharing/PosterSocialDestination.h"
#include "Sharing/RunShareSheetModel.h"

#include <QAbstractButton>
#include <QHash>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace sorvi {

class RunCompletionSummary;
class RunSharePosterView;
class SorviSlidingChoice;

// A round icon button of the destination row: the service's image, or its
// mark when there is none; shrinks a little while pressed.
class ShareIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    ShareIconButton(QImage icon, QString mark, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage m_icon;
    QString m_mark;
    bool m_keyboardFocus = false;
};

// The banner shown for a while after the poster was copied.
class ShareCopyConfirmation : public QWidget
{
    Q_OBJECT

public:
    explicit ShareCopyConfirmation(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The share panel's content at 760 x 620: the run's summary on the left;
// scope, poster language and the live poster preview on the right; the
// destination row, the status line and Done below. Thin over its model.
class RunShareSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize Size{760, 620};

    // saveLocation asks the user where to save the poster; empty: cancelled.
    RunShareSheet(RunShareSheetModel* model, bool animateCompletion, std::function<void()> onDone,
        std::function<QString()> saveLocation, QWidget* parent = nullptr);

    RunShareSheetModel& model() const { return *m_model; }
    QAbstractButton* destinationButton(PosterSocialDestination destination) const
    {
        return m_destinationButtons.value(destination);
    }
    QAbstractButton* saveButton() const { return m_save; }
    QPushButton* doneButton() const { return m_done; }
    RunSharePosterView* preview() const { return m_preview; }
    QLabel* statusLabel() const { return m_status; }
    QComboBox* languageMenu() const { return m_language; }
    SorviSlidingChoice* scopeChoice() const { return m_scope; }
    QWidget* copyConfirmation() const { return m_banner; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A press on the preview, then a drag once it has moved far enough;
    // while the poster's file is being written the drag waits for it.
    enum class PreviewDrag { none, pressed, waitingForFile };

    void sync();
    void savePosterAs();
    void beginPosterDrag();
    void dragPosterFile(const QString& path);

    RunShareSheetModel* m_model;
    std::function<void()> m_onDone;
    std::function<QString()> m_saveLocation;
    RunCompletionSummary* m_summary = nullptr;
    SorviSlidingChoice* m_scope = nullptr;
    QComboBox* m_language = nullptr;
    QWidget* m_previewFrame = nullptr;
    RunSharePosterView* m_preview = nullptr;
    QLabel* m_historyNotice = nullptr;
    QWidget* m_destinationRow = nullptr;
    QHash<PosterSocialDestination, QAbstractButton*> m_destinationButtons;
    QAbstractButton* m_save = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_done = nullptr;
    ShareCopyConfirmation* m_banner = nullptr;
    QColor m_accent;
    QPoint m_pressAt;
    PreviewDrag m_previewDrag = PreviewDrag::none;
};

} // namespace sorvi
