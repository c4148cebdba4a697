#pragma once

#include <QWidget>

class QLabel;
class QStackedLayout;

namespace sorvi {

class FittedLabel;
class HomeController;
class HomeProgressSummary;
class HomeSelectionCollectorRow;
class MusicSelectionCollector;
class HomeSettingRow;
class HomeTransportControls;
class SorviSlidingChoice;

// The column beside the record: status line, dropped-run lines, progress
// summary, transport controls and the options card with the window's
// selection collector row. A view over the controller; it refreshes on every
// change.
class HomeRunColumn : public QWidget
{
    Q_OBJECT

public:
    HomeRunColumn(HomeController& controller, MusicSelectionCollector* collector, QWidget* parent = nullptr);

    void refresh();
    bool isCompact() const { return m_compact; }

    FittedLabel* statusLabel() const { return m_status; }
    QLabel* startFailureLabel() const { return m_startFailure; }
    QWidget* optionsCard() const { return m_card; }
    // The height the column needs for what it shows.
    int contentHeight() const;
    QLabel* dropQueueLabel() const { return m_dropQueue; }
    QLabel* dropErrorLabel() const { return m_dropError; }
    HomeProgressSummary* summary() const { return m_summary; }
    HomeTransportControls* transport() const { return m_transport; }
    SorviSlidingChoice* writeModeChoice() const { return m_writeMode; }
    SorviSlidingChoice* scopeChoice() const { return m_scope; }
    HomeSelectionCollectorRow* selectionRow() const { return m_selectionRow; }
    QWidget* autoRunRow() const { return m_autoRun; }
    QLabel* autoRunValue() const { return m_autoRunValue; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChoices();
    void placeDropError();
    void fitStatusRow();

    HomeController& m_controller;
    FittedLabel* m_status = nullptr;
    QLabel* m_startFailure = nullptr;
    QWidget* m_card = nullptr;
    QLabel* m_dropQueue = nullptr;
    QLabel* m_dropError = nullptr;
    HomeProgressSummary* m_summary = nullptr;
    HomeTransportControls* m_transport = nullptr;
    SorviSlidingChoice* m_writeMode = nullptr;
    SorviSlidingChoice* m_scope = nullptr;
    HomeSettingRow* m_writeRow = nullptr;
    HomeSettingRow* m_scopeRow = nullptr;
    QWidget* m_choicesHost = nullptr;
    QWidget* m_selectionDivider = nullptr;
    QWidget* m_selectionHost = nullptr;
    HomeSelectionCollectorRow* m_selectionRow = nullptr;
    QWidget* m_autoRun = nullptr;
    QLabel* m_autoRunValue = nullptr;
    bool m_compact = false;
};

} // namespace sorvi
