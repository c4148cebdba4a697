#pragma once

#include "Common/SettingDefaults.h"
#include "Common/TimeZoneCatalogue.h"

#include <QDialog>
#include <QList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sorvi {

class ScheduleSettingsController;
class ScheduleWeekdayMultiSelectMenu;
class SorviSlidingChoice;

// The interval choices the home window offers in the schedule sheet.
QList<ScheduleIntervalChoice> homeScheduleOptions();

// Edits the automatic-run schedule from the home window: a window-modal
// sheet over the controller, stored the moment a control changes. The close
// button and Escape reject the dialog; presenters watch finished().
class ScheduleSheet : public QDialog
{
    Q_OBJECT

public:
    ScheduleSheet(
        ScheduleSettingsController& controller, QList<ScheduleIntervalChoice> options, QWidget* parent = nullptr);
    ~ScheduleSheet() override;

    static constexpr int ContentColumnWidth = 520;

    QPushButton* closeButton() const { return m_closeButton; }
    QCheckBox* scheduleToggle() const { return m_scheduleToggle; }
    QCheckBox* launchAtLoginToggle() const { return m_launchToggle; }
    SorviSlidingChoice* modeChoice() const { return m_modeChoice; }
    QLabel* incrementalStatusLabel() const { return m_statusLabel; }
    QPushButton* reconnectButton() const { return m_reconnectButton; }
    // The discovery footer's visible lines, top to bottom.
    QStringList incrementalFooterTexts() const;
    QComboBox* intervalPicker() const { return m_intervalPicker; }
    SorviSlidingChoice* recurrenceChoice() const { return m_recurrenceChoice; }
    ScheduleWeekdayMultiSelectMenu* weekdayMenu() const { return m_weekdayMenu; }
    QComboBox* hourPicker() const { return m_hourPicker; }
    QComboBox* minutePicker() const { return m_minutePicker; }
    QComboBox* referencePicker() const { return m_referencePicker; }
    QComboBox* regionPicker() const { return m_regionPicker; }
    QComboBox* zonePicker() const { return m_zonePicker; }
    QCheckBox* applyToggle() const { return m_applyToggle; }
    // The mode sections; only the stored mode's is visible.
    QWidget* discoverySection() const { return m_discoverySection; }
    QWidget* intervalSection() const { return m_intervalSection; }
    QWidget* customSection() const { return m_customSection; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildScheduleSection();
    QWidget* buildDiscoverySection();
    QWidget* buildIntervalSection();
    QWidget* buildCustomSection();
    QWidget* buildApplySection();
    void fillZonePicker();
    // Shows the controller's state; never writes back.
    void sync();

    ScheduleSettingsController& m_controller;
    QList<ScheduleIntervalChoice> m_options;

    QPushButton* m_closeButton = nullptr;
    QCheckBox* m_scheduleToggle = nullptr;
    QCheckBox* m_launchToggle = nullptr;
    QWidget* m_modeRow = nullptr;
    SorviSlidingChoice* m_modeChoice = nullptr;

    QWidget* m_discoverySection = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_reconnectButton = nullptr;
    QList<QLabel*> m_footerLines;

    QWidget* m_intervalSection = nullptr;
    QComboBox* m_intervalPicker = nullptr;

    QWidget* m_customSection = nullptr;
    QWidget* m_recurrenceRow = nullptr;
    SorviSlidingChoice* m_recurrenceChoice = nullptr;
    QWidget* m_weekdayRow = nullptr;
    ScheduleWeekdayMultiSelectMenu* m_weekdayMenu = nullptr;
    QComboBox* m_hourPicker = nullptr;
    QComboBox* m_minutePicker = nullptr;
    QComboBox* m_referencePicker = nullptr;
    QWidget* m_regionRow = nullptr;
    QComboBox* m_regionPicker = nullptr;
    QWidget* m_zoneRow = nullptr;
    QComboBox* m_zonePicker = nullptr;
    std::optional<ScheduleTimeZoneRegion> m_zonePickerRegion;
    QWidget* m_previewBlock = nullptr;
    QLabel* m_previewReference = nullptr;
    QLabel* m_previewLocal = nullptr;
    QLabel* m_zoneNote = nullptr;

    QCheckBox* m_applyToggle = nullptr;
};

} // namespace sorvi
