#pragma once

#include "DamageRepair/Window/DamageRepairSheetLayout.h"

#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QComboBox;
class QDialog;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace sorvi {

class DamageRepairListModel;
class DamageRepairSheet;
class PanelCard;
class SelectedCountBadge;
class TopCardContent;
class TwoLineLabel;

// The body of the review sheet: the top card (title, lookup state, AI
// review and Lookup All beside or above the action row), the selection and
// filter card, the content area (list, loading, preparing, empty or
// no-match state) and the summary card. What each shows comes from
// DamageRepairSheetLayout; the buttons call the sheet. The confirmation
// alert is presented window-modally while the sheet has one.
class DamageRepairSheetView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ContentMinimumHeight = 220;
    static constexpr int RegionPickerWidth = 210;
    static constexpr int FilterPickerWidth = 140;

    explicit DamageRepairSheetView(DamageRepairSheet& sheet, QWidget* parent = nullptr);
    ~DamageRepairSheetView() override;

    // Shows the sheet's state now (changes are otherwise shown once per
    // event-loop turn).
    void refresh();
    const DamageRepairSheetLayout& layoutShown() const { return m_layout; }

    QListView* listView() const { return m_list; }
    DamageRepairListModel* listModel() const { return m_model; }
    PanelCard* topCard() const { return m_topCard; }
    // True while the header row and the action row sit side by side.
    bool topCardSideBySide() const;
    PanelCard* selectionCard() const { return m_selectionCard; }
    QStackedWidget* contentStack() const { return m_content; }
    DamageRepairSheetLayout::Content contentShown() const;
    QPushButton* aiReviewButton() const { return m_aiReview; }
    QPushButton* lookupAllButton() const { return m_lookupAll; }
    QPushButton* ignoreButton() const { return m_ignore; }
    QPushButton* undoButton() const { return m_undo; }
    QPushButton* acceptCurrentButton() const { return m_acceptCurrent; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* visibleSelectionButton() const { return m_visibleSelection; }
    // The empty state's Scan Library.
    QPushButton* scanLibraryButton() const { return m_scanLibrary; }
    QComboBox* regionPicker() const { return m_regionPicker; }
    QComboBox* filterPicker() const { return m_filterPicker; }
    SelectedCountBadge* badge() const { return m_badge; }
    QProgressBar* lookupProgressBar() const { return m_lookupBar; }
    QLabel* lookupProgressLabel() const { return m_lookupText; }
    QLabel* contentTextLabel(DamageRepairSheetLayout::Content content) const;
    QLabel* summaryLabel() const;
    QWidget* countersRow() const { return m_counters; }
    // The open confirmation alert, if any.
    QDialog* confirmationAlert() const { return m_alert; }

private:
    void scheduleRefresh();
    QWidget* buildHeaderRow();
    QWidget* buildActionRow();
    QWidget* buildSelectionRow();
    QWidget* buildContentPages();
    QWidget* buildSummary();
    // The one place the list of the content area is made.
    void makeCandidateList();
    void refreshCounters();
    void refreshConfirmation();
    void closeAlert();

    DamageRepairSheet& m_sheet;
    DamageRepairSheetLayout m_layout;
    bool m_refreshQueued = false;

    PanelCard* m_topCard = nullptr;
    TopCardContent* m_topContent = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_refreshIndicator = nullptr;
    QLabel* m_refreshText = nullptr;
    QWidget* m_lookupProgress = nullptr;
    QProgressBar* m_lookupBar = nullptr;
    QLabel* m_lookupText = nullptr;
    QPushButton* m_aiReview = nullptr;
    QPushButton* m_lookupAll = nullptr;
    QPushButton* m_ignore = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_acceptCurrent = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_apply = nullptr;

    PanelCard* m_selectionCard = nullptr;
    QPushButton* m_visibleSelection = nullptr;
    QWidget* m_lookupControls = nullptr;
    QLabel* m_regionLabel = nullptr;
    QComboBox* m_regionPicker = nullptr;
    QLabel* m_filterLabel = nullptr;
    QComboBox* m_filterPicker = nullptr;
    SelectedCountBadge* m_badge = nullptr;

    QStackedWidget* m_content = nullptr;
    QLabel* m_loadingText = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_scanLibrary = nullptr;
    QLabel* m_noMatchText = nullptr;
    QListView* m_list = nullptr;
    DamageRepairListModel* m_model = nullptr;

    QWidget* m_counters = nullptr;
    QBoxLayout* m_countersLayout = nullptr;
    QLabel* m_unmatched = nullptr;
    TwoLineLabel* m_summary = nullptr;

    QPointer<QDialog> m_alert;
};

} // namespace sorvi
