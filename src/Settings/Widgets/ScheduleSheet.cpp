#include "Settings/Widgets/ScheduleSheet.h"

#include "Common/Localization.h"
#include "Common/Widgets/ScheduleWeekdayMultiSelectMenu.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "Settings/ScheduleSettingsController.h"
#include "Settings/Widgets/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace sorvi {
namespace {

using namespace form;

QComboBox* twoDigitPicker(int last, QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    for (int value = 0; value <= last; ++value)
        picker->addItem(QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')), value);
    picker->setFixedWidth(72);
    return picker;
}

void selectData(QComboBox* picker, const QVariant& value) { picker->setCurrentIndex(picker->findData(value)); }

} // namespace

QList<ScheduleIntervalChoice> homeScheduleOptions() { return scheduleIntervalChoices(); }

ScheduleSheet::ScheduleSheet(
    ScheduleSettingsController& controller, QList<ScheduleIntervalChoice> options, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_options(std::move(options))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("schedule_sheet_title"));
    setMinimumSize(560, 440);
    resize(620, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 28, 14, 20);
    layout->setSpacing(14);
    layout->addWidget(buildHeader(), 0, Qt::AlignHCenter);

    auto* form = new QWidget;
    form->setFixedWidth(ContentColumnWidth);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 20);
    formLayout->setSpacing(18);
    formLayout->addWidget(buildScheduleSection());
    formLayout->addWidget(m_discoverySection = buildDiscoverySection());
    formLayout->addWidget(m_intervalSection = buildIntervalSection());
    formLayout->addWidget(m_customSection = buildCustomSection());
    formLayout->addWidget(buildApplySection());
    formLayout->addStretch(1);

    auto* column = new QWidget;
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addStretch(1);
    columnLayout->addWidget(form, 0, Qt::AlignTop);
    columnLayout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its controls take the focus, and scroll into view as they do.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    connect(&m_controller, &ScheduleSettingsController::changed, this, &ScheduleSheet::sync);
    sync();
}

QWidget* ScheduleSheet::buildHeader()
{
    auto* header = new QWidget(this);
    header->setFixedWidth(ContentColumnWidth);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(16);
    auto* title = new QLabel(text("schedule_sheet_title"), header);
    title->setFont(sizedFont(header, 27, QFont::Bold));
    titleRow->addWidget(title, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    m_closeButton = new QPushButton(text("button_close"), header);
    m_closeButton->setAutoDefault(false);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(m_closeButton, 0, Qt::AlignBaseline);
    layout->addLayout(titleRow);

    auto* saved = new QLabel(text("schedule_changes_saved_automatically"), header);
    saved->setWordWrap(true);
    saved->setFont(sizedFont(header, 12));
    setSecondary(saved, true);
    layout->addWidget(saved);
    return header;
}

QWidget* ScheduleSheet::buildScheduleSection()
{
    Section s = section(this);
    m_scheduleToggle = toggle(text("toggle_schedule_enabled"), s.widget);
    s.rows->addWidget(row(text("toggle_schedule_enabled"), m_scheduleToggle, s.widget));
    connect(m_scheduleToggle, &QCheckBox::toggled, this, [this](bool on) { m_controller.setScheduleEnabled(on); });

    m_launchToggle = toggle(text("toggle_launch_at_login"), s.widget);
    s.rows->addWidget(row(text("toggle_launch_at_login"), m_launchToggle, s.widget));
    connect(m_launchToggle, &QCheckBox::toggled, this, [this](bool on) { m_controller.setLaunchAtLogin(on); });

    QList<SorviSlidingChoice::Option> modes;
    for (const auto& [mode, key] : {std::pair{ScheduleMode::incrementalDiscovery, "schedule_mode_incremental"},
             std::pair{ScheduleMode::interval, "schedule_mode_interval"},
             std::pair{ScheduleMode::custom, "schedule_mode_custom"}})
        modes.append({static_cast<int>(mode), text(key)});
    m_modeChoice
        = new SorviSlidingChoice(modes, static_cast<int>(m_controller.mode()), text("schedule_mode_label"), s.widget);
    m_modeChoice->setMaximumWidth(380);
    m_modeRow = row(text("schedule_mode_label"), m_modeChoice, s.widget, ControlWidth::expanding);
    s.rows->addWidget(m_modeRow);
    connect(m_modeChoice, &SorviSlidingChoice::selectionChanged, this,
        [this](const QVariant& value) { m_controller.setMode(static_cast<ScheduleMode>(value.toInt())); });

    s.footer->addWidget(noteLabel(text("settings_schedule_note"), s.widget));
    return s.widget;
}

QWidget* ScheduleSheet::buildDiscoverySection()
{
    Section s = section(this);
    m_statusLabel = new QLabel(s.widget);
    s.rows->addWidget(row(text("schedule_incremental_status_label"), m_statusLabel, s.widget));
    m_reconnectButton = new QPushButton(text("schedule_incremental_reconnect_button"), s.widget);
    m_reconnectButton->setAutoDefault(false);
    connect(m_reconnectButton, &QPushButton::clicked, this, [this] { m_controller.reconnect(); });
    s.rows->addWidget(row(text("schedule_incremental_reconnect_label"), m_reconnectButton, s.widget));
    // The note under the status may be absent; the lines are filled by sync().
    for (int line = 0; line < 3; ++line) {
        m_footerLines.append(noteLabel({}, s.widget));
        s.footer->addWidget(m_footerLines.last());
    }
    return s.widget;
}

QWidget* ScheduleSheet::buildIntervalSection()
{
    Section s = section(this);
    m_intervalPicker = new QComboBox(s.widget);
    for (const ScheduleIntervalChoice& choice : m_options)
        m_intervalPicker->addItem(intervalChoiceTitle(choice), choice.minutes);
    s.rows->addWidget(row(text("schedule_interval_label"), m_intervalPicker, s.widget));
    connect(m_intervalPicker, &QComboBox::activated, this,
        [this](int index) { m_controller.setIntervalMinutes(m_intervalPicker->itemData(index).toLongLong()); });
    return s.widget;
}

QWidget* ScheduleSheet::buildCustomSection()
{
    Section s = section(this);

    m_recurrenceChoice = new SorviSlidingChoice(
        {{static_cast<int>(ScheduleCustomRecurrence::weekly), text("schedule_custom_recurrence_weekly")},
            {static_cast<int>(ScheduleCustomRecurrence::daily), text("schedule_custom_recurrence_daily")}},
        static_cast<int>(m_controller.recurrence()), text("schedule_custom_recurrence_label"), s.widget);
    m_recurrenceChoice->setMaximumWidth(240);
    m_recurrenceRow
        = row(text("schedule_custom_recurrence_label"), m_recurrenceChoice, s.widget, ControlWidth::expanding);
    s.rows->addWidget(m_recurrenceRow);
    connect(m_recurrenceChoice, &SorviSlidingChoice::selectionChanged, this, [this](const QVariant& value) {
        m_controller.setRecurrence(static_cast<ScheduleCustomRecurrence>(value.toInt()));
    });

    m_weekdayMenu = new ScheduleWeekdayMultiSelectMenu(
        m_controller.defaults(), !m_controller.controlsEnabled(), 220, [this] { m_controller.weekdaysChanged(); },
        s.widget);
    m_weekdayRow = row(text("schedule_custom_weekday_label"), m_weekdayMenu, s.widget);
    s.rows->addWidget(m_weekdayRow);

    auto* time = new QWidget(s.widget);
    auto* timeLayout = new QHBoxLayout(time);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->setSpacing(6);
    m_hourPicker = twoDigitPicker(23, time);
    m_minutePicker = twoDigitPicker(59, time);
    auto* colon = new QLabel(QStringLiteral(":"), time);
    timeLayout->addWidget(m_hourPicker, 0, Qt::AlignVCenter);
    timeLayout->addWidget(colon, 0, Qt::AlignVCenter);
    timeLayout->addWidget(m_minutePicker, 0, Qt::AlignVCenter);
    s.rows->addWidget(row(text("schedule_custom_time_label"), time, s.widget));
    connect(m_hourPicker, &QComboBox::activated, this,
        [this](int index) { m_controller.setHour(m_hourPicker->itemData(index).toLongLong()); });
    connect(m_minutePicker, &QComboBox::activated, this,
        [this](int index) { m_controller.setMinute(m_minutePicker->itemData(index).toLongLong()); });

    m_referencePicker = new QComboBox(s.widget);
    m_referencePicker->addItem(
        text("schedule_custom_reference_local"), static_cast<int>(ScheduleCustomTimeReference::local));
    m_referencePicker->addItem(
        text("schedule_custom_reference_timezone"), static_cast<int>(ScheduleCustomTimeReference::timeZone));
    s.rows->addWidget(row(text("schedule_custom_reference_label"), m_referencePicker, s.widget));
    connect(m_referencePicker, &QComboBox::activated, this, [this](int index) {
        m_controller.setTimeReference(
            static_cast<ScheduleCustomTimeReference>(m_referencePicker->itemData(index).toInt()));
    });

    m_regionPicker = new QComboBox(s.widget);
    for (ScheduleTimeZoneRegion region : allScheduleTimeZoneRegions())
        m_regionPicker->addItem(
            localizedString(QStringLiteral("schedule_time_zone_region_") + rawValue(region)), static_cast<int>(region));
    m_regionRow = row(text("schedule_custom_region_label"), m_regionPicker, s.widget);
    s.rows->addWidget(m_regionRow);
    connect(m_regionPicker, &QComboBox::activated, this, [this](int index) {
        m_controller.setTimeZoneRegion(static_cast<ScheduleTimeZoneRegion>(m_regionPicker->itemData(index).toInt()));
    });

    m_zonePicker = new QComboBox(s.widget);
    m_zonePicker->setMaximumWidth(300);
    m_zonePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_zonePicker->setMinimumContentsLength(18);
    m_zoneRow = row(text("schedule_custom_timezone_label"), m_zonePicker, s.widget);
    s.rows->addWidget(m_zoneRow);
    connect(m_zonePicker, &QComboBox::activated, this,
        [this](int index) { m_controller.setTimeZoneID(m_zonePicker->itemData(index).toString()); });

    m_previewBlock = new QWidget(s.widget);
    auto* preview = new QVBoxLayout(m_previewBlock);
    preview->setContentsMargins(0, 6, 0, 6);
    preview->setSpacing(6);
    auto* previewTitle = new QLabel(text("schedule_custom_preview_title"), m_previewBlock);
    previewTitle->setFont(sizedFont(this, 11, QFont::DemiBold));
    preview->addWidget(previewTitle);
    m_previewReference = noteLabel({}, m_previewBlock);
    m_previewLocal = noteLabel({}, m_previewBlock);
    preview->addWidget(m_previewReference);
    preview->addWidget(m_previewLocal);
    s.rows->addWidget(m_previewBlock);

    m_zoneNote = noteLabel(text("schedule_custom_timezone_note"), s.widget);
    s.footer->addWidget(m_zoneNote);
    return s.widget;
}

QWidget* ScheduleSheet::buildApplySection()
{
    Section s = section(this);
    m_applyToggle = toggle(text("toggle_schedule_apply"), s.widget);
    s.rows->addWidget(row(text("toggle_schedule_apply"), m_applyToggle, s.widget));
    connect(m_applyToggle, &QCheckBox::toggled, this, [this](bool on) { m_controller.setApplyChanges(on); });
    return s.widget;
}

QStringList ScheduleSheet::incrementalFooterTexts() const
{
    QStringList lines;
    for (const QLabel* label : m_footerLines) {
        if (!label->isHidden())
            lines << label->text();
    }
    return lines;
}

ScheduleSheet::~ScheduleSheet()
{
    // The controller may outlive a sheet that was never hidden.
    m_controller.disappeared();
}

void ScheduleSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window coming back from the Dock is no new appearance.
    if (!event->spontaneous())
        m_controller.appeared();
}

void ScheduleSheet::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous())
        m_controller.disappeared();
    QDialog::hideEvent(event);
}

void ScheduleSheet::fillZonePicker()
{
    if (m_zonePickerRegion == m_controller.timeZoneRegion())
        return;
    m_zonePicker->clear();
    for (const TimeZoneOption& option : m_controller.timeZoneOptions())
        m_zonePicker->addItem(option.label, option.identifier);
    m_zonePickerRegion = m_controller.timeZoneRegion();
}

void ScheduleSheet::sync()
{
    const QList<QWidget*> controls{m_scheduleToggle, m_launchToggle, m_modeChoice, m_intervalPicker, m_recurrenceChoice,
        m_hourPicker, m_minutePicker, m_referencePicker, m_regionPicker, m_zonePicker, m_applyToggle};
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(controls.size());
    for (QWidget* control : controls)
        blockers.emplace_back(control);

    const bool enabled = m_controller.controlsEnabled();
    m_scheduleToggle->setChecked(m_controller.scheduleEnabled());
    m_launchToggle->setChecked(m_controller.launchAtLogin());
    m_launchToggle->setEnabled(enabled);
    m_modeChoice->setSelection(static_cast<int>(m_controller.mode()));
    m_modeChoice->setEnabled(enabled);

    const ScheduleMode mode = m_controller.mode();
    m_discoverySection->setVisible(mode == ScheduleMode::incrementalDiscovery);
    m_intervalSection->setVisible(mode == ScheduleMode::interval);
    m_customSection->setVisible(mode == ScheduleMode::custom);

    const IncrementalDiscoveryStatus status = m_controller.incrementalStatus();
    m_statusLabel->setText(localizedString(status.textKey));
    setSecondary(m_statusLabel, status.secondary);
    m_reconnectButton->setEnabled(m_controller.reconnectEnabled());
    const QStringList footer = m_controller.incrementalFooterKeys();
    for (qsizetype line = 0; line < m_footerLines.size(); ++line) {
        QLabel* label = m_footerLines.at(line);
        label->setVisible(line < footer.size());
        label->setText(line < footer.size() ? localizedString(footer.at(line)) : QString());
    }

    const std::optional<qsizetype> interval = intervalChoiceIndex(m_options, m_controller.intervalMinutes());
    m_intervalPicker->setCurrentIndex(interval ? static_cast<int>(*interval) : -1);
    m_intervalPicker->setEnabled(enabled);

    const bool weekly = m_controller.recurrence() == ScheduleCustomRecurrence::weekly;
    m_recurrenceChoice->setSelection(static_cast<int>(m_controller.recurrence()));
    m_recurrenceChoice->setEnabled(enabled);
    m_weekdayRow->setVisible(weekly);
    m_weekdayMenu->setEnabled(enabled);
    // Stored values outside the pickers' ranges show no selection.
    selectData(m_hourPicker, static_cast<int>(std::clamp<qint64>(m_controller.hour(), -1, 24)));
    selectData(m_minutePicker, static_cast<int>(std::clamp<qint64>(m_controller.minute(), -1, 60)));
    m_hourPicker->setEnabled(enabled);
    m_minutePicker->setEnabled(enabled);

    const bool zoned = m_controller.timeReference() == ScheduleCustomTimeReference::timeZone;
    selectData(m_referencePicker, static_cast<int>(m_controller.timeReference()));
    m_referencePicker->setEnabled(enabled);
    m_regionRow->setVisible(zoned);
    m_zoneRow->setVisible(zoned);
    m_zoneNote->setVisible(zoned);
    if (zoned) {
        fillZonePicker();
        selectData(m_regionPicker, static_cast<int>(m_controller.timeZoneRegion()));
        selectData(m_zonePicker, m_controller.timeZoneID());
    }
    m_regionPicker->setEnabled(enabled);
    m_zonePicker->setEnabled(enabled);

    const std::optional<ScheduleRunPreview> preview
        = mode == ScheduleMode::custom ? m_controller.preview() : std::nullopt;
    m_previewBlock->setVisible(preview.has_value());
    if (preview) {
        m_previewReference->setText(
            text("schedule_custom_preview_reference") + QStringLiteral(": ") + preview->zoneText);
        m_previewLocal->setVisible(preview->localText.has_value());
        m_previewLocal->setText(preview->localText
                ? text("schedule_custom_preview_local") + QStringLiteral(": ") + *preview->localText
                : QString());
    }

    m_applyToggle->setChecked(m_controller.applyChanges());
    m_applyToggle->setEnabled(enabled);
}

} // namespace sorvi
