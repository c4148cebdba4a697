#pragma once

#include "AIReview/Widgets/AIReviewSheetView.h"
#include "DamageRepair/Window/DamageRepairWindowController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace sorvi {

class DamageRepairListModel;
class DamageRepairSheetView;
class DamageRepairWindowFrame;

// The root of a repair window: the scan progress or error while the
// session's scan phase is set, else the review sheet.
class DamageRepairWindowRoot : public QWidget
{
    Q_OBJECT

public:
    DamageRepairWindowRoot(DamageRepairWindowController& controller, QWidget* parent = nullptr);

    QListView* listView() const;
    DamageRepairListModel* listModel() const;
    DamageRepairSheetView* sheetView() const { return m_sheetView; }
    // The scan view's text and its Scan Library button (shown after a failure).
    QLabel* scanText() const { return m_scanText; }
    QPushButton* scanButton() const { return m_scanButton; }
    // The AI review sheet while the review sheet asks for it.
    AIReviewSheetView* aiReview() const { return m_aiReview; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void presentAIReview();

    DamageRepairWindowController& m_controller;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_scanSymbol = nullptr;
    QLabel* m_scanText = nullptr;
    QProgressBar* m_busy = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_scanNote = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    DamageRepairSheetView* m_sheetView = nullptr;
    QPointer<AIReviewSheetView> m_aiReview;
    bool m_sheetShown = false;
};

// The window controller of the application: owns the window, whose close
// asks the controller first.
class DamageRepairWidgetController : public DamageRepairWindowController
{
    Q_OBJECT

public:
    DamageRepairWidgetController(
        std::unique_ptr<DamageRepairWindowSession> session, DamageRepairSheetServices services);
    ~DamageRepairWidgetController() override;

    QWidget* window() const;
    DamageRepairWindowRoot* root() const { return m_root; }
    void focus() override;

protected:
    void beep() override;

private:
    static constexpr int FirstShowStrips = 4;
    void prepareFirstShow(int step);

    std::unique_ptr<DamageRepairWindowFrame> m_window;
    DamageRepairWindowRoot* m_root = nullptr;
    bool m_firstShowPrepared = false;
    bool m_firstShowQueued = false;
};

// Builds the window and its controller for the session without showing it.
DamageRepairWindowController* presentDamageRepairWindow(std::unique_ptr<DamageRepairWindowSession> session,
    DamageRepairSheetServices services = liveDamageRepairSheetServices());

} // namespace sorvi
