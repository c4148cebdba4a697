#include "Settings/Widgets/SettingsRunRows.h"

#include "Automation/ClosedLidSleepPolicy.h"
#include "Common/Localization.h"
#include "Common/Widgets/ScheduleWeekdayMultiSelectMenu.h"
#include "Settings/ClosedLidSleepSettingsController.h"
#include "Settings/PerformanceSettingsController.h"
#include "Settings/RunScopeSettingsController.h"
#include "Settings/ScheduleSettingsController.h"
#include "Settings/SettingsWindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace sorvi {
namespace {

using namespace form;

QCheckBox* addToggle(QVBoxLayout* rows, const char* key, QWidget* parent)
{
    QCheckBox* box = toggle(text(key), parent);
    rows->addWidget(row(text(key), box, parent));
    return box;
}

void setChecked(QAbstractButton* button, bool on)
{
    const QSignalBlocker blocker(button);
    button->setChecked(on);
}

// Selects the entry with the data; none when no entry has it.
void selectData(QComboBox* box, const QVariant& value)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(value));
}

QComboBox* picker(const QString& identity, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(identity);
    return box;
}

QComboBox* twoDigitPicker(int last, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (int value = 0; value <= last; ++value)
        box->addItem(QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')), value);
    box->setFixedWidth(72);
    return box;
}

QLabel* captionLabel(const QString& content, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setFont(sizedFont(parent, 11, weight));
    return label;
}

} // namespace

std::function<void()> addScheduleRows(
    Section s, ScheduleSettingsController& schedule, const SettingsWindowController& window, QObject* owner)
{
    QWidget* parent = s.widget;
    QCheckBox* enabled = addToggle(s.rows, "toggle_schedule_enabled", parent);
    enabled->setObjectName(QStringLiteral("scheduleEnabled"));
    QObject::connect(enabled, &QCheckBox::toggled, owner, [&schedule](bool on) { schedule.setScheduleEnabled(on); });

    // Everything below shows only while the schedule is on.
    auto* body = new QWidget(parent);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    s.rows->addWidget(body);

    QCheckBox* login = addToggle(rows, "toggle_launch_at_login", body);
    QObject::connect(login, &QCheckBox::toggled, owner, [&schedule](bool on) { schedule.setLaunchAtLogin(on); });

    QComboBox* mode = picker(window.pickerIdentity(QStringLiteral("scheduleMode")), body);
    for (const auto& [value, key] : {std::pair{ScheduleMode::incrementalDiscovery, "schedule_mode_incremental"},
             std::pair{ScheduleMode::interval, "schedule_mode_interval"},
             std::pair{ScheduleMode::custom, "schedule_mode_custom"}})
        mode->addItem(text(key), rawValue(value));
    rows->addWidget(row(text("schedule_mode_label"), mode, body));
    QObject::connect(mode, &QComboBox::activated, owner, [&schedule, mode](int index) {
        const QString raw = mode->itemData(index).toString();
        for (ScheduleMode value : {ScheduleMode::incrementalDiscovery, ScheduleMode::interval, ScheduleMode::custom}) {
            if (rawValue(value) == raw)
                schedule.setMode(value);
        }
    });

    // Discovery rows.
    auto* discovery = new QWidget(body);
    auto* discoveryRows = new QVBoxLayout(discovery);
    discoveryRows->setContentsMargins(0, 0, 0, 0);
    discoveryRows->setSpacing(2);
    auto* status = new QLabel(discovery);
    status->setObjectName(QStringLiteral("incrementalStatus"));
    discoveryRows->addWidget(row(text("schedule_incremental_status_label"), status, discovery));
    auto* reconnect = new QPushButton(text("schedule_incremental_reconnect_button"), discovery);
    reconnect->setAutoDefault(false);
    QObject::connect(reconnect, &QPushButton::clicked, owner, [&schedule] { schedule.reconnect(); });
    discoveryRows->addWidget(row(text("schedule_incremental_reconnect_label"), reconnect, discovery));
    discoveryRows->addWidget(noteLabel(text("schedule_incremental_note"), discovery));
    QLabel* statusNote = noteLabel({}, discovery);
    discoveryRows->addWidget(statusNote);
    rows->addWidget(discovery);

    // Interval row.
    QComboBox* interval = picker(window.pickerIdentity(QStringLiteral("scheduleInterval")), body);
    for (const ScheduleIntervalChoice& choice : settingsScheduleIntervalChoices())
        interval->addItem(intervalChoiceTitle(choice), choice.minutes);
    QWidget* intervalRow = row(text("schedule_interval_label"), interval, body);
    rows->addWidget(intervalRow);
    QObject::connect(interval, &QComboBox::activated, owner,
        [&schedule, interval](int index) { schedule.setIntervalMinutes(interval->itemData(index).toLongLong()); });

    // Custom rows.
    auto* custom = new QWidget(body);
    auto* customRows = new QVBoxLayout(custom);
    customRows->setContentsMargins(0, 0, 0, 0);
    customRows->setSpacing(2);
    QComboBox* recurrence = picker(window.pickerIdentity(QStringLiteral("scheduleCustomRecurrence")), custom);
    recurrence->addItem(text("schedule_custom_recurrence_weekly"), rawValue(ScheduleCustomRecurrence::weekly));
    recurrence->addItem(text("schedule_custom_recurrence_daily"), rawValue(ScheduleCustomRecurrence::daily));
    customRows->addWidget(row(text("schedule_custom_recurrence_label"), recurrence, custom));
    QObject::connect(recurrence, &QComboBox::activated, owner, [&schedule](int index) {
        schedule.setRecurrence(index == 1 ? ScheduleCustomRecurrence::daily : ScheduleCustomRecurrence::weekly);
    });

    auto* weekdays = new ScheduleWeekdayMultiSelectMenu(
        schedule.defaults(), false, 220, [&schedule] { schedule.weekdaysChanged(); }, custom);
    QWidget* weekdayRow = row(text("schedule_custom_weekday_label"), weekdays, custom);
    customRows->addWidget(weekdayRow);

    auto* time = new QWidget(custom);
    auto* timeLayout = new QHBoxLayout(time);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->setSpacing(8);
    QComboBox* hour = twoDigitPicker(23, time);
    QComboBox* minute = twoDigitPicker(59, time);
    auto* colon = new QLabel(QStringLiteral(":"), time);
    colon->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    timeLayout->addWidget(hour, 0, Qt::AlignVCenter);
    timeLayout->addWidget(colon, 0, Qt::AlignVCenter);
    timeLayout->addWidget(minute, 0, Qt::AlignVCenter);
    customRows->addWidget(row(text("schedule_custom_time_label"), time, custom));
    QObject::connect(hour, &QComboBox::activated, owner,
        [&schedule, hour](int index) { schedule.setHour(hour->itemData(index).toLongLong()); });
    QObject::connect(minute, &QComboBox::activated, owner,
        [&schedule, minute](int index) { schedule.setMinute(minute->itemData(index).toLongLong()); });

    QComboBox* reference = picker(window.pickerIdentity(QStringLiteral("scheduleCustomReference")), custom);
    reference->addItem(text("schedule_custom_reference_local"), rawValue(ScheduleCustomTimeReference::local));
    reference->addItem(text("schedule_custom_reference_timezone"), rawValue(ScheduleCustomTimeReference::timeZone));
    customRows->addWidget(row(text("schedule_custom_reference_label"), reference, custom));
    QObject::connect(reference, &QComboBox::activated, owner, [&schedule](int index) {
        schedule.setTimeReference(
            index == 1 ? ScheduleCustomTimeReference::timeZone : ScheduleCustomTimeReference::local);
    });

    QComboBox* region = picker(window.pickerIdentity(QStringLiteral("scheduleTimeZoneRegion")), custom);
    for (ScheduleTimeZoneRegion value : allScheduleTimeZoneRegions())
        region->addItem(
            localizedString(QStringLiteral("schedule_time_zone_region_") + rawValue(value)), static_cast<int>(value));
    QWidget* regionRow = row(text("schedule_custom_region_label"), region, custom);
    customRows->addWidget(regionRow);
    QObject::connect(region, &QComboBox::activated, owner, [&schedule, region](int index) {
        schedule.setTimeZoneRegion(static_cast<ScheduleTimeZoneRegion>(region->itemData(index).toInt()));
    });

    auto* zone = new QComboBox(custom);
    zone->setObjectName(QStringLiteral("scheduleTimeZone"));
    zone->setMinimumWidth(240);
    zone->setMaximumWidth(300);
    zone->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    QWidget* zoneRow = row(text("schedule_custom_timezone_label"), zone, custom);
    customRows->addWidget(zoneRow);
    QObject::connect(zone, &QComboBox::activated, owner,
        [&schedule, zone](int index) { schedule.setTimeZoneID(zone->itemData(index).toString()); });
    QLabel* zoneNote = noteLabel(text("schedule_custom_timezone_note"), custom);
    customRows->addWidget(zoneNote);

    auto* preview = new QWidget(custom);
    preview->setObjectName(QStringLiteral("schedulePreview"));
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 6, 0, 6);
    previewLayout->setSpacing(6);
    previewLayout->addWidget(captionLabel(text("schedule_custom_preview_title"), preview, QFont::DemiBold));
    QLabel* previewReference = noteLabel({}, preview);
    QLabel* previewLocal = noteLabel({}, preview);
    previewLayout->addWidget(previewReference);
    previewLayout->addWidget(previewLocal);
    customRows->addWidget(preview);
    rows->addWidget(custom);

    QCheckBox* apply = addToggle(rows, "toggle_schedule_apply", body);
    QObject::connect(apply, &QCheckBox::toggled, owner, [&schedule](bool on) { schedule.setApplyChanges(on); });

    auto* note = new QWidget(body);
    auto* noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(0, 4, 0, 4);
    noteLayout->setSpacing(8);
    auto* info = new QLabel(note);
    info->setPixmap(note->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(14, 14));
    noteLayout->addWidget(info, 0, Qt::AlignVCenter);
    noteLayout->addWidget(noteLabel(text("settings_schedule_note"), note), 1, Qt::AlignVCenter);
    rows->addWidget(note);

    // The zone choices are rebuilt only when the region changes.
    auto zoneRegion = std::make_shared<std::optional<ScheduleTimeZoneRegion>>();
    return [&schedule, enabled, body, login, mode, discovery, status, reconnect, statusNote, interval, intervalRow,
               custom, recurrence, weekdayRow, hour, minute, reference, region, regionRow, zone, zoneRow, zoneNote,
               preview, previewReference, previewLocal, apply, zoneRegion] {
        const bool on = schedule.scheduleEnabled();
        setChecked(enabled, on);
        body->setVisible(on);
        setChecked(login, schedule.launchAtLogin());
        selectData(mode,
            schedule.defaults()
                .stringValue(QStringLiteral("scheduleMode"))
                .value_or(rawValue(ScheduleMode::incrementalDiscovery)));

        const ScheduleMode rowsShown = schedule.sectionModeRows();
        discovery->setVisible(rowsShown == ScheduleMode::incrementalDiscovery);
        intervalRow->setVisible(rowsShown == ScheduleMode::interval);
        custom->setVisible(rowsShown == ScheduleMode::custom);

        const IncrementalDiscoveryStatus current = schedule.incrementalStatus();
        status->setText(localizedString(current.textKey));
        setSecondary(status, current.secondary);
        reconnect->setEnabled(schedule.isIncrementalDiscoveryActive());
        statusNote->setVisible(current.noteKey.has_value());
        statusNote->setText(current.noteKey ? localizedString(*current.noteKey) : QString());

        const std::optional<qsizetype> choice
            = intervalChoiceIndex(settingsScheduleIntervalChoices(), schedule.intervalMinutes());
        {
            const QSignalBlocker blocker(interval);
            interval->setCurrentIndex(choice ? int(*choice) : -1);
        }

        const QString recurrenceRaw = schedule.defaults()
                                          .stringValue(QStringLiteral("scheduleCustomRecurrence"))
                                          .value_or(rawValue(ScheduleCustomRecurrence::weekly));
        selectData(recurrence, recurrenceRaw);
        weekdayRow->setVisible(schedule.sectionShowsWeekdays());
        // Stored values outside the pickers' ranges show no selection.
        selectData(hour, int(std::clamp<qint64>(schedule.hour(), -1, 24)));
        selectData(minute, int(std::clamp<qint64>(schedule.minute(), -1, 60)));

        const bool zoned = schedule.timeReference() == ScheduleCustomTimeReference::timeZone;
        selectData(reference, rawValue(schedule.timeReference()));
        regionRow->setVisible(zoned);
        zoneRow->setVisible(zoned);
        zoneNote->setVisible(zoned);
        if (zoned) {
            if (*zoneRegion != schedule.timeZoneRegion()) {
                const QSignalBlocker blocker(zone);
                zone->clear();
                for (const TimeZoneOption& option : schedule.timeZoneOptions())
                    zone->addItem(option.label, option.identifier);
                *zoneRegion = schedule.timeZoneRegion();
            }
            selectData(region, static_cast<int>(schedule.timeZoneRegion()));
            selectData(zone, schedule.timeZoneID());
        }

        const std::optional<ScheduleRunPreview> next = schedule.preview();
        preview->setVisible(next.has_value());
        if (next) {
            previewReference->setText(
                text("schedule_custom_preview_reference") + QStringLiteral(": ") + next->zoneText);
            previewLocal->setVisible(next->localText.has_value());
            previewLocal->setText(next->localText
                    ? text("schedule_custom_preview_local") + QStringLiteral(": ") + *next->localText
                    : QString());
        }
        setChecked(apply, schedule.applyChanges());
    };
}

std::function<void()> addRunScopeRows(Section s, RunScopeSettingsController& scope, QObject* owner)
{
    QWidget* parent = s.widget;
    QCheckBox* allLibrary = addToggle(s.rows, "toggle_all_library", parent);
    allLibrary->setObjectName(QStringLiteral("allLibrary"));
    QObject::connect(allLibrary, &QCheckBox::toggled, owner, [&scope](bool on) { scope.setAllLibrary(on); });
    QCheckBox* apply = addToggle(s.rows, "toggle_apply_changes", parent);
    QObject::connect(apply, &QCheckBox::toggled, owner, [&scope](bool on) { scope.setApplyChanges(on); });
    QCheckBox* skip = addToggle(s.rows, "toggle_skip_local_uploaded_tracks", parent);
    QObject::connect(skip, &QCheckBox::toggled, owner, [&scope](bool on) { scope.setSkipLocalUploadedTracks(on); });
    s.rows->addWidget(noteLabel(text("settings_skip_local_uploaded_note"), parent));

    QCheckBox* newOnly = addToggle(s.rows, "toggle_scan_new_only", parent);
    newOnly->setObjectName(QStringLiteral("newTracksOnly"));
    QObject::connect(newOnly, &QCheckBox::toggled, owner, [&scope](bool on) { scope.setNewTracksOnly(on); });
    s.rows->addWidget(noteLabel(text("settings_incremental_discovery_note"), parent));
    QLabel* locked = noteLabel(text("settings_incremental_discovery_locked_note"), parent);
    locked->setObjectName(QStringLiteral("newTracksOnlyLockedNote"));
    s.rows->addWidget(locked);

    QCheckBox* ignoreCache = addToggle(s.rows, "toggle_ignore_cache", parent);
    ignoreCache->setObjectName(QStringLiteral("ignoreCache"));
    ignoreCache->parentWidget()->setToolTip(text("settings_ignore_cache_history_help"));
    QObject::connect(ignoreCache, &QCheckBox::toggled, owner, [&scope](bool on) { scope.setIgnoreCache(on); });

    return [&scope, allLibrary, apply, skip, newOnly, locked, ignoreCache] {
        setChecked(allLibrary, scope.allLibrary());
        setChecked(apply, scope.applyChanges());
        setChecked(skip, scope.skipLocalUploadedTracks());
        setChecked(newOnly, scope.newTracksOnly());
        newOnly->setEnabled(scope.newTracksOnlyEnabled());
        locked->setVisible(scope.isScheduledIncrementalDiscoveryOn());
        setChecked(ignoreCache, scope.ignoreCache());
    };
}

std::function<void()> addPerformanceRows(Section s, PerformanceSettingsController& performance,
    ClosedLidSleepSettingsController& closedLid, const SettingsWindowController& window, QObject* owner)
{
    using Delay = PerformanceSettingsController::Delay;
    QWidget* parent = s.widget;
    QCheckBox* autoThreads = addToggle(s.rows, "toggle_auto_threads", parent);
    autoThreads->setObjectName(QStringLiteral("autoThreads"));
    QObject::connect(
        autoThreads, &QCheckBox::toggled, owner, [&performance](bool on) { performance.setAutoThreads(on); });

    auto* stepper = new QSpinBox(parent);
    stepper->setObjectName(QStringLiteral("threads"));
    stepper->setRange(PerformanceSettingsController::MinimumThreads, PerformanceSettingsController::MaximumThreads);
    stepper->setSingleStep(1);
    stepper->setButtonSymbols(QAbstractSpinBox::PlusMinus);
    stepper->setFixedWidth(72);
    QWidget* threadsRow = row(performance.threadsLabel(), stepper, parent);
    auto* threadsLabel = threadsRow->findChild<QLabel*>();
    s.rows->addWidget(threadsRow);
    QObject::connect(
        stepper, &QSpinBox::valueChanged, owner, [&performance](int value) { performance.setThreads(value); });

    QCheckBox* noDelay = addToggle(s.rows, "toggle_disable_delay", parent);
    noDelay->setObjectName(QStringLiteral("noDelay"));
    QObject::connect(noDelay, &QCheckBox::toggled, owner, [&performance](bool on) { performance.setNoDelay(on); });

    // The closed-lid row: the label wraps to two lines rather than being cut.
    auto* closedLidRow = new QWidget(parent);
    closedLidRow->setObjectName(QStringLiteral("closedLidSleepRow"));
    closedLidRow->setMinimumHeight(RowMinimumHeight);
    auto* closedLidLayout = new QHBoxLayout(closedLidRow);
    closedLidLayout->setContentsMargins(0, 4, 0, 4);
    closedLidLayout->setSpacing(12);
    const QString closedLidTitle
        = localizedStringWithDefault(QStringLiteral("toggle_prevent_closed_lid_sleep_while_running"), std::nullopt,
            QStringLiteral("Prevent sleep with lid closed"));
    auto* closedLidLabel = new QLabel(closedLidTitle, closedLidRow);
    closedLidLabel->setWordWrap(true);
    closedLidLabel->setMaximumHeight(closedLidLabel->fontMetrics().lineSpacing() * 2 + 2);
    closedLidLayout->addWidget(closedLidLabel, 1, Qt::AlignVCenter);
    closedLidLayout->addSpacing(16);
    QComboBox* closedLidMode = picker(window.pickerIdentity(QStringLiteral("closedLidSleepMode")), closedLidRow);
    for (ClosedLidSleepPreventionMode mode : allClosedLidSleepPreventionModes())
        closedLidMode->addItem(localizedTitle(mode), rawValue(mode));
    closedLidMode->setMinimumWidth(220);
    closedLidMode->setMaximumWidth(280);
    closedLidMode->setAccessibleName(closedLidTitle);
    closedLidLayout->addWidget(closedLidMode, 0, Qt::AlignVCenter | Qt::AlignRight);
    s.rows->addWidget(closedLidRow);
    QObject::connect(closedLidMode, &QComboBox::activated, owner, [&closedLid, closedLidMode](int index) {
        const std::optional<ClosedLidSleepPreventionMode> mode
            = closedLidSleepPreventionModeFromRawValue(closedLidMode->itemData(index).toString());
        if (mode)
            closedLid.setClosedLidSleepMode(*mode);
    });

    QList<QLineEdit*> fields;
    QList<QWidget*> delayRows;
    for (const auto& [which, key, name] :
        {std::tuple{Delay::minimum, "label_min", "minDelay"}, std::tuple{Delay::maximum, "label_max", "maxDelay"}}) {
        const Delay delay = which;
        auto* control = new QWidget(parent);
        auto* layout = new QHBoxLayout(control);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* field = new QLineEdit(control);
        field->setObjectName(QString::fromLatin1(name));
        field->setFixedWidth(90);
        field->setAlignment(Qt::AlignRight);
        field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(field, 0, Qt::AlignVCenter);
        auto* unit = new QLabel(text("unit_ms"), control);
        QPalette palette = unit->palette();
        QColor tertiary = palette.color(QPalette::WindowText);
        tertiary.setAlphaF(0.4);
        palette.setColor(QPalette::WindowText, tertiary);
        unit->setPalette(palette);
        layout->addWidget(unit, 0, Qt::AlignVCenter);
        QWidget* delayRow = row(text(key), control, parent);
        delayRow->setFixedHeight(36);
        s.rows->addWidget(delayRow);
        // The user's own number format, as the system sets it.
        QObject::connect(field, &QLineEdit::editingFinished, owner, [&performance, field, delay] {
            const QLocale locale = QLocale::system();
            performance.commitDelayText(delay, field->text(), locale);
            // An entry that is no number goes back to the stored value.
            field->setText(performance.delayText(delay, locale));
        });
        fields.append(field);
        delayRows.append(delayRow);
    }

    return [&performance, &closedLid, autoThreads, stepper, threadsRow, threadsLabel, noDelay, closedLidRow,
               closedLidMode, fields, delayRows] {
        setChecked(autoThreads, performance.autoThreads());
        threadsRow->setVisible(!performance.autoThreads());
        {
            const QSignalBlocker blocker(stepper);
            stepper->setValue(performance.threads());
        }
        threadsLabel->setText(performance.threadsLabel());
        setChecked(noDelay, performance.noDelay());
        closedLidRow->setVisible(closedLid.rowShown());
        selectData(closedLidMode, rawValue(closedLid.closedLidSleepModeSelection()));
        closedLidMode->setEnabled(closedLid.pickerEnabled());
        for (QWidget* delayRow : delayRows)
            delayRow->setVisible(!performance.noDelay());
        const QLocale locale = QLocale::system();
        for (qsizetype index = 0; index < fields.size(); ++index) {
            // A field being typed in keeps what is typed.
            if (!fields[index]->hasFocus())
                fields[index]->setText(performance.delayText(index == 0 ? Delay::minimum : Delay::maximum, locale));
        }
    };
}

} // namespace sorvi
