#include "Settings/Widgets/SettingsView.h"

#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "Prerequisites/Widgets/AppleDeveloperTokenSheet.h"
#include "Services/Updates/UpdateManager.h"
#include "Settings/OperationModeSettingsController.h"
#include "Settings/PerformanceSettingsController.h"
#include "Settings/RunScopeSettingsController.h"
#include "Settings/ScheduleSettingsController.h"
#include "Settings/TargetLanguageSettingsController.h"
#include "Settings/UpdatesSettingsController.h"
#include "Settings/Widgets/ExperienceConsentContent.h"
#include "Settings/Widgets/MusicFoldersRow.h"
#include "Settings/Widgets/SettingsForm.h"
#include "Settings/Widgets/SettingsMaintenanceRows.h"
#include "Settings/Widgets/SettingsRunRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvi {
namespace {

using namespace form;

// A picker of (title, tag) entries whose identity carries the UI language,
// so a language change builds a new one.
QComboBox* picker(const QList<std::pair<QString, QString>>& entries, const QString& identity, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(identity);
    for (const auto& [title, tag] : entries)
        box->addItem(title, tag);
    return box;
}

// Selects the entry with the tag; none when no entry has it.
void selectTag(QComboBox* box, const QString& tag)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(tag));
}

void setChecked(QAbstractButton* button, bool on)
{
    const QSignalBlocker blocker(button);
    button->setChecked(on);
}

// A switch row whose title is looked up by key.
QCheckBox* addToggle(QVBoxLayout* rows, const char* key, QWidget* parent)
{
    QCheckBox* box = toggle(text(key), parent);
    rows->addWidget(row(text(key), box, parent));
    return box;
}

// A titled control with a note under the title.
QWidget* rowWithNote(const QString& title, const QString& note, QWidget* control, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setMinimumHeight(RowMinimumHeight);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    auto* titleLabel = new QLabel(title, widget);
    labels->addWidget(titleLabel);
    labels->addWidget(noteLabel(note, widget));
    layout->addLayout(labels, 1);
    control->setParent(widget);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    if (qobject_cast<QCheckBox*>(control))
        followEnabledState(titleLabel, control);
    return widget;
}

} // namespace

// Adds the sections to the form, each a header over a rounded group.
struct SettingsView::Builder
{
    SettingsView& view;
    QWidget* form;
    QVBoxLayout* layout;

    Section add(SettingsSection id, const QString& header)
    {
        auto* container = new QWidget(form);
        auto* containerLayout = new QVBoxLayout(container);
        containerLayout->setContentsMargins(0, 0, 0, 0);
        containerLayout->setSpacing(6);
        if (!header.isEmpty()) {
            auto* title = new QLabel(header, container);
            title->setFont(sizedFont(container, 13, QFont::DemiBold));
            title->setContentsMargins(4, 0, 0, 0);
            containerLayout->addWidget(title);
        }
        Section section = form::section(container);
        containerLayout->addWidget(section.widget);
        layout->addWidget(container);
        view.m_sectionOrder.append(id);
        view.m_sections.insert(id, container);
        return section;
    }

    void onSync(std::function<void()> syncer) { view.m_syncers.append(std::move(syncer)); }
};

SettingsView::SettingsView(SettingsViewServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("SettingsView"));
    platform::UserDefaults& defaults = *m_services.defaults;
    SettingsMaintenanceActions::Hooks maintenance;
    maintenance.runnerIsRunning = [this] { return m_window->isRunnerRunning(); };
    maintenance.scheduler = m_services.scheduler;
    maintenance.applyLoginItem = m_services.applyLoginItem;
    maintenance.applyMenuBarMode = m_services.general.applyMenuBarMode;
    maintenance.syncDocklessStatusItem = m_services.general.syncDocklessStatusItem;
    maintenance.markSetupIncomplete = m_services.markSetupIncomplete;
    maintenance.dirtyRepair = m_services.dirtyRepair;
    maintenance.regroup = m_services.regroup;
    m_maintenance = std::make_unique<SettingsMaintenanceActions>(defaults, std::move(maintenance));
    // The regroup a quick action asks for is this window's, with its status.
    if (!m_services.actions.startRegroup)
        m_services.actions.startRegroup = [this] { m_maintenance->startRegroup(); };
    m_repair = std::make_unique<SettingsRepairActions>(defaults, m_services.repair);
    if (!m_services.actions.startDamageScan) {
        m_services.actions.startDamageScan = [this](bool openRepairWindow, bool closeSettings) {
            m_repair->startDamageScan(openRepairWindow, closeSettings);
        };
    }
    m_window = std::make_unique<SettingsWindowController>(defaults, m_services.runnerIsRunning, m_services.actions);
    m_general = std::make_unique<GeneralSettingsController>(defaults, m_services.general);
    m_operationMode = std::make_unique<OperationModeSettingsController>(
        defaults, *m_services.consentSuite, m_services.consentDidChange);
    m_targetLanguages = std::make_unique<TargetLanguageSettingsController>(defaults);
    m_updates
        = std::make_unique<UpdatesSettingsController>(defaults, m_services.updatesConfigured, m_services.openFolder);
    m_developer = std::make_unique<DeveloperSettingsController>(defaults, m_services.auditRuntimeDependencies);
    m_developer->setRunnerRunning(m_services.runnerIsRunning);
    if (m_services.scheduler) {
        m_schedule
            = std::make_unique<ScheduleSettingsController>(defaults, *m_services.scheduler, m_services.applyLoginItem);
    }
    m_runScope = std::make_unique<RunScopeSettingsController>(defaults, m_services.scheduler);
    m_performance = std::make_unique<PerformanceSettingsController>(defaults);
    m_closedLid = std::make_unique<ClosedLidSleepSettingsController>(defaults, m_services.closedLidSleep);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 44, 14, 20);
    layout->setSpacing(14);

    auto* titleBar = new QWidget(this);
    titleBar->setMaximumWidth(ContentColumnWidth);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(text("settings_title"), titleBar);
    title->setFont(sizedFont(titleBar, 27, QFont::Bold));
    titleLayout->addWidget(title, 1);
    auto* help = new QPushButton(text("button_help"), titleBar);
    help->setAutoDefault(false);
    help->setEnabled(bool(m_services.openHelpAnchor));
    connect(help, &QPushButton::clicked, this, [this] { m_services.openHelpAnchor(QStringLiteral("settings")); });
    titleLayout->addWidget(help, 0, Qt::AlignVCenter);
    // The title bar keeps the form's width and stays centred with it.
    auto* titleRow = new QHBoxLayout;
    titleRow->addStretch(0);
    titleRow->addWidget(titleBar, 1);
    titleRow->addStretch(0);
    layout->addLayout(titleRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Its controls take the focus, and scroll into view as they do.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    for (SettingsSectionController* controller : std::initializer_list<SettingsSectionController*>{m_window.get(),
             m_general.get(), m_operationMode.get(), m_targetLanguages.get(), m_updates.get(), m_developer.get(),
             m_runScope.get(), m_performance.get(), m_closedLid.get()})
        connect(controller, &SettingsSectionController::changed, this, &SettingsView::sync);
    if (m_schedule)
        connect(m_schedule.get(), &ScheduleSettingsController::changed, this, &SettingsView::sync);
    connect(m_maintenance.get(), &SettingsMaintenanceActions::changed, this, &SettingsView::sync);
    for (auto changed : {&SettingsRepairActions::damageScanChanged, &SettingsRepairActions::undoChanged,
             &SettingsRepairActions::windowsChanged})
        connect(m_repair.get(), changed, this, &SettingsView::sync);
    connect(m_repair.get(), &SettingsRepairActions::pendingUndoEntriesChanged, this, [this] {
        if (m_repair->showUndoLastWriteConfirm())
            confirmUndoLastWrite();
    });
    // A repair window opened by a quick action takes the settings window with it.
    connect(m_repair.get(), &SettingsRepairActions::settingsWindowCloseRequested, this, [this] { window()->close(); });
    connect(m_maintenance.get(), &SettingsMaintenanceActions::resetFinished, this, [this](const QString& message) {
        openAlert(
            text("reset_complete_title"), message, {text("button_ok")}, 0, [](int) {}, QMessageBox::Information);
    });
    connect(m_general.get(), &GeneralSettingsController::alertsChanged, this, &SettingsView::presentAlerts);
    connect(
        m_targetLanguages.get(), &TargetLanguageSettingsController::alertsChanged, this, &SettingsView::presentAlerts);
    connect(m_closedLid.get(), &ClosedLidSleepSettingsController::alertsChanged, this, &SettingsView::presentAlerts);
    connect(m_window.get(), &SettingsWindowController::languageChanged, this, &SettingsView::scheduleRebuild);
    connect(m_window.get(), &SettingsWindowController::sectionsChanged, this, &SettingsView::scheduleRebuild);
    connect(m_window.get(), &SettingsWindowController::runnerRunningChanged, m_developer.get(),
        &DeveloperSettingsController::setRunnerRunning);

    const auto close = [this] { window()->close(); };
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, close);
    }

    rebuildForm();
}

SettingsView::~SettingsView()
{
    // The form's controls talk to the controllers; they go first.
    m_syncers.clear();
    delete m_form.data();
}

void SettingsView::setRunnerRunning(bool running) { m_window->setRunnerRunning(running); }

void SettingsView::revealSection(SettingsSection section)
{
    m_pendingReveal = section;
    // After a pending rebuild and the layout that follows it.
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending || !m_pendingReveal)
            return;
        QWidget* target = m_sections.value(*m_pendingReveal);
        m_pendingReveal.reset();
        if (!target)
            return;
        m_form->layout()->activate();
        m_scroll->verticalScrollBar()->setValue(target->y());
    });
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_window->handleAppear();
    m_window->formAppeared();
    m_targetLanguages->normalizeLanguageSettings();
    if (m_schedule) {
        m_schedule->refreshIncrementalDiscoveryMode();
        if (m_schedule->timeReference() == ScheduleCustomTimeReference::timeZone)
            m_schedule->syncTimeZoneRegionFromZone();
    }
    m_closedLid->detectPortableMachine();
    m_maintenance->refreshRegroupRecoveryPending();
}

void SettingsView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Later: the control whose change asked for it may still be on the stack.
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuildForm();
        if (m_pendingReveal)
            revealSection(*m_pendingReveal);
    });
}

void SettingsView::rebuildForm()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // Rebuilds run in their own turn, so no control of the old form is
    // still on the stack.
    delete m_scroll->takeWidget();
    m_syncers.clear();
    m_sections.clear();
    m_sectionOrder.clear();

    auto* column = new QWidget;
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QWidget(column);
    form->setMaximumWidth(ContentColumnWidth);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 24);
    formLayout->setSpacing(18);
    columnLayout->addStretch(0);
    columnLayout->addWidget(form, 1, Qt::AlignTop);
    columnLayout->addStretch(0);
    column->setAutoFillBackground(false);

    Builder builder{*this, form, formLayout};
    for (SettingsSection section : m_window->visibleSections()) {
        switch (section) {
        case SettingsSection::share:
            buildShareSection(builder);
            break;
        case SettingsSection::general:
            buildGeneralSection(builder);
            break;
        case SettingsSection::operationMode:
            buildOperationModeSection(builder);
            break;
        case SettingsSection::experienceReports:
            buildExperienceSection(builder);
            break;
        case SettingsSection::targetLanguages:
            buildTargetLanguageSection(builder);
            break;
        case SettingsSection::hanFamily:
            buildHanFamilySection(builder);
            break;
        case SettingsSection::schedule:
            buildScheduleSection(builder);
            break;
        case SettingsSection::runScope:
            buildRunScopeSection(builder);
            break;
        case SettingsSection::performance:
            buildPerformanceSection(builder);
            break;
        case SettingsSection::maintenance:
            buildMaintenanceSection(builder);
            break;
        case SettingsSection::updates:
            buildUpdatesSection(builder);
            break;
        case SettingsSection::reset:
            buildResetSection(builder);
            break;
        case SettingsSection::developer:
            buildDeveloperSection(builder);
            break;
        case SettingsSection::advanced:
            buildAdvancedSection(builder);
            break;
        case SettingsSection::logging:
            buildLoggingSection(builder);
            break;
        }
    }
    formLayout->addStretch(1);

    m_form = column;
    m_scroll->setWidget(column);
    sync();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

void SettingsView::sync()
{
    for (const auto& syncer : std::as_const(m_syncers))
        syncer();
}

void SettingsView::buildShareSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::share, text("share_window_title"));
    QList<std::pair<QString, QString>> entries;
    for (const char* policy : {"always", "manualOnly", "never"})
        entries.append(
            {localizedString(QStringLiteral("share_policy_") + QLatin1String(policy)), QString::fromLatin1(policy)});
    QComboBox* policies = picker(entries, m_window->pickerIdentity(QStringLiteral("runSharePromptPolicy")), s.widget);
    s.rows->addWidget(row(text("share_prompt"), policies, s.widget));
    s.rows->addWidget(noteLabel(text("share_policy_help"), s.widget));
    connect(policies, &QComboBox::activated, this,
        [this, policies](int index) { m_window->setSharePromptPolicy(policies->itemData(index).toString()); });
    builder.onSync([this, policies] { selectTag(policies, m_window->sharePromptPolicy()); });

    // The share panel's button appears once there is a panel to open.
    if (m_window->canOpenSharePanel()) {
        auto* reopen = new QPushButton(text("share_reopen"), s.widget);
        reopen->setFlat(true);
        reopen->setAutoDefault(false);
        connect(reopen, &QPushButton::clicked, this, [this] { m_window->openSharePanel(); });
        s.rows->addWidget(reopen);
    }
}

void SettingsView::buildGeneralSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::general, text("settings_general"));
    GeneralSettingsController& general = *m_general;

    const auto keyedEntries = [](const QString& prefix, const QStringList& values) {
        QList<std::pair<QString, QString>> entries;
        for (const QString& value : values)
            entries.append({localizedString(prefix + value), value});
        return entries;
    };
    QComboBox* vinyl = picker(keyedEntries(QStringLiteral("vinyl_appearance_"), general.vinylAppearances()),
        m_window->pickerIdentity(QStringLiteral("vinylAppearance")), s.widget);
    s.rows->addWidget(row(text("vinyl_appearance_label"), vinyl, s.widget));
    connect(vinyl, &QComboBox::activated, this,
        [&general, vinyl](int index) { general.setVinylAppearance(vinyl->itemData(index).toString()); });

    QComboBox* emblem = picker(keyedEntries(QStringLiteral("header_emblem_"), general.headerEmblemAppearances()),
        m_window->pickerIdentity(QStringLiteral("headerEmblemAppearance")), s.widget);
    s.rows->addWidget(row(text("header_emblem_label"), emblem, s.widget));
    connect(emblem, &QComboBox::activated, this,
        [&general, emblem](int index) { general.setHeaderEmblemAppearance(emblem->itemData(index).toString()); });

    QList<std::pair<QString, QString>> languages;
    for (AppLanguage language : allAppLanguages())
        languages.append({nativeName(language), rawValue(language)});
    QComboBox* language = picker(languages, m_window->pickerIdentity(QStringLiteral("language")), s.widget);
    s.rows->addWidget(row(text("label_language"), language, s.widget));
    connect(language, &QComboBox::activated, this,
        [&general, language](int index) { general.setLanguageCode(language->itemData(index).toString()); });

    QComboBox* menuBar = picker(keyedEntries(QStringLiteral("menu_bar_mode_"), general.menuBarModes()),
        m_window->pickerIdentity(QStringLiteral("menuBarMode")), s.widget);
    QLabel* docklessNote = noteLabel(text("menu_bar_hidden_dockless_note"), s.widget);
    docklessNote->setContentsMargins(28, 0, 0, 0);
    s.rows->addWidget(row(text("menu_bar_mode_label"), menuBar, s.widget));
    s.rows->addWidget(docklessNote);
    connect(menuBar, &QComboBox::activated, this,
        [&general, menuBar](int index) { general.setMenuBarMode(menuBar->itemData(index).toString()); });

    QCheckBox* hideDock = addToggle(s.rows, "toggle_hide_dock_icon", s.widget);
    connect(hideDock, &QCheckBox::toggled, this, [&general](bool on) { general.setHideDockIcon(on); });

    s.rows->addWidget(new MusicFoldersRow(*m_services.defaults, s.widget));

    builder.onSync([&general, vinyl, emblem, language, menuBar, docklessNote, hideDock] {
        selectTag(vinyl, general.vinylAppearance());
        selectTag(emblem, general.headerEmblemAppearance());
        selectTag(language, general.languageCode());
        // While the alert asks, the picker and the switch keep the stored values.
        selectTag(menuBar, general.menuBarMode());
        setChecked(hideDock, general.hideDockIcon());
        const bool note = general.showsDocklessNote();
        docklessNote->setVisible(note);
        menuBar->setAccessibleDescription(note ? docklessNote->text() : QString());
    });
}

void SettingsView::buildOperationModeSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::operationMode, text("settings_operation_mode"));
    auto* enhanced = toggle(text("settings_enhanced_mode_label"), s.widget);
    enhanced->setAccessibleDescription(text("settings_operation_mode_note"));
    s.rows->addWidget(
        rowWithNote(text("settings_enhanced_mode_label"), text("settings_operation_mode_note"), enhanced, s.widget));
    connect(enhanced, &QCheckBox::toggled, this, [this](bool on) { m_operationMode->setOperationMode(on); });
    builder.onSync([this, enhanced] { setChecked(enhanced, m_operationMode->enhancedMode()); });

    if (m_operationMode->showsCredentialRow()) {
        // Removing the credential leaves the operation mode as it is.
        auto* credential = new AppleDeveloperTokenSettingsRow([] {}, s.widget);
        credential->setObjectName(QStringLiteral("appleDeveloperTokenRow"));
        s.rows->addWidget(credential);
    }
}

void SettingsView::buildExperienceSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::experienceReports, text("experience.title"));
    auto* consent = new ExperienceConsentContent(m_operationMode->experienceConsentEnabled(), true, s.widget);
    s.rows->addWidget(consent);
    connect(consent, &ExperienceConsentContent::toggled, this,
        [this](bool on) { m_operationMode->setExperienceConsent(on); });
    builder.onSync([this, consent] {
        const QSignalBlocker blocker(consent);
        consent->setOn(m_operationMode->experienceConsentEnabled());
    });
}

void SettingsView::buildTargetLanguageSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::targetLanguages, text("settings_target_languages"));
    TargetLanguageSettingsController& languages = *m_targetLanguages;
    for (const TargetLanguageToggle& entry : TargetLanguageSettingsController::toggles()) {
        QCheckBox* box = addToggle(s.rows, entry.labelKey, s.widget);
        box->setObjectName(QString::fromLatin1(entry.key));
        const char* key = entry.key;
        connect(box, &QCheckBox::toggled, this, [&languages, key](bool on) { languages.setOn(key, on); });
        builder.onSync([&languages, box, key] {
            setChecked(box, languages.isOn(key));
            box->setEnabled(languages.languageTogglesEnabled());
        });
    }
}

void SettingsView::buildHanFamilySection(Builder& builder)
{
    Section s = builder.add(SettingsSection::hanFamily, QString());
    TargetLanguageSettingsController& languages = *m_targetLanguages;

    QList<std::pair<QString, QString>> modes;
    for (HanFamilyMode mode : allHanFamilyModes())
        modes.append({localizedString(TargetLanguageSettingsController::hanFamilyModeTitleKey(mode)), rawValue(mode)});
    QComboBox* hanMode = picker(modes, m_window->pickerIdentity(QStringLiteral("hanFamilyMode")), s.widget);
    QWidget* hanRow = row(text("settings_han_family_mode_label"), hanMode, s.widget);
    QLabel* hanSummary = noteLabel({}, s.widget);
    s.rows->addWidget(hanRow);
    s.rows->addWidget(hanSummary);
    connect(hanMode, &QComboBox::activated, this,
        [&languages, hanMode](int index) { languages.setHanFamilyMode(hanMode->itemData(index).toString()); });

    auto* fallback = toggle(text("settings_han_fallback_script_label"), s.widget);
    fallback->setAccessibleDescription(text("settings_han_fallback_script_note"));
    s.rows->addWidget(rowWithNote(
        text("settings_han_fallback_script_label"), text("settings_han_fallback_script_note"), fallback, s.widget));
    connect(
        fallback, &QCheckBox::toggled, this, [&languages](bool on) { languages.setHanFallbackScriptConversion(on); });

    QCheckBox* force = addToggle(s.rows, "toggle_force_target_region", s.widget);
    connect(force, &QCheckBox::toggled, this, [&languages](bool on) { languages.setForceTargetRegionEnabled(on); });

    QList<std::pair<QString, QString>> regions;
    for (const QString& code : targetLanguageCodes())
        regions.append({targetLanguageDisplayName(code), code});
    QComboBox* region = picker(regions, m_window->pickerIdentity(QStringLiteral("forceTargetRegion")), s.widget);
    QWidget* regionRow = row(text("label_force_target_region"), region, s.widget);
    QLabel* regionNote = noteLabel(text("settings_force_target_region_note"), s.widget);
    s.rows->addWidget(regionRow);
    s.rows->addWidget(regionNote);
    connect(region, &QComboBox::activated, this,
        [&languages, region](int index) { languages.setForceTargetRegionCode(region->itemData(index).toString()); });

    builder.onSync([&languages, hanMode, hanRow, hanSummary, fallback, force, region, regionRow, regionNote] {
        const bool showsHan = languages.showsHanFamilyMode();
        hanRow->setVisible(showsHan);
        selectTag(hanMode, languages.hanFamilyMode());
        const QString summaryKey = languages.hanFamilyModeSummaryKey();
        hanSummary->setText(summaryKey.isEmpty() ? QString() : localizedString(summaryKey));
        hanSummary->setVisible(showsHan && !summaryKey.isEmpty());
        setChecked(fallback, languages.hanFallbackScriptConversion());
        fallback->setEnabled(languages.languageTogglesEnabled());
        const bool forced = languages.forceTargetRegionEnabled();
        setChecked(force, forced);
        regionRow->setVisible(forced);
        regionNote->setVisible(forced);
        selectTag(region, languages.normalizedForceTargetRegionCode());
    });
}

void SettingsView::buildScheduleSection(Builder& builder)
{
    if (!m_schedule)
        return;
    Section s = builder.add(SettingsSection::schedule, text("section_schedule"));
    builder.onSync(addScheduleRows(s, *m_schedule, *m_window, this));
}

void SettingsView::buildRunScopeSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::runScope, text("settings_cache"));
    builder.onSync(addRunScopeRows(s, *m_runScope, this));
    builder.onSync(addCacheClearRows(s, *m_maintenance, this));
}

void SettingsView::buildMaintenanceSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::maintenance, text("settings_maintenance"));
    builder.onSync(addMaintenanceRows(
        s, *m_maintenance, [this] { confirmDirtyTrackRepair(); }, this));
    builder.onSync(addRepairRows(
        s, *m_repair, [this] { m_repair->requestUndoLastWrite(); }, this));
}

void SettingsView::buildResetSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::reset, QString());
    builder.onSync(addResetRows(
        s, *m_maintenance, [this] { confirmReset(); }, this));
}

void SettingsView::confirmDirtyTrackRepair()
{
    if (m_alert || !m_maintenance->canStartDirtyTrackRepair())
        return;
    openAlert(text("dirty_repair_alert_title"), m_maintenance->dirtyRepairConfirmMessage(),
        {text("button_cancel"), text("dirty_repair_apply_button")}, 0, [this](int button) {
            if (button == 1)
                m_maintenance->startDirtyTrackRepair();
        });
}

void SettingsView::confirmUndoLastWrite()
{
    if (m_alert) {
        m_repair->cancelUndoLastWrite();
        return;
    }
    const QString undoTitle = m_repair->undoLastWriteButtonTitle();
    openAlert(m_repair->undoLastWriteAlertTitle(), m_repair->confirmUndoLastWrite(), {text("button_cancel"), undoTitle},
        0, [this](int button) {
            if (button == 1)
                m_repair->confirmUndoLastWriteAccepted();
            else
                m_repair->cancelUndoLastWrite();
        });
    m_alert->setObjectName(QStringLiteral("undoLastWriteConfirmation"));
    for (QAbstractButton* undo : m_alert->buttons()) {
        if (undo->text() == undoTitle)
            undo->setEnabled(m_repair->canConfirmUndoLastWrite());
    }
}

void SettingsView::confirmReset()
{
    if (m_alert)
        return;
    openAlert(text("alert_reset_confirm_title"), text("alert_reset_confirm_message"),
        {text("alert_reset_confirm_reset"), text("alert_reset_confirm_cancel")}, 1, [this](int button) {
            if (button == 0)
                m_maintenance->resetAllSettings();
        });
}

void SettingsView::buildPerformanceSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::performance, text("settings_performance"));
    builder.onSync(addPerformanceRows(s, *m_performance, *m_closedLid, *m_window, this));
}

void SettingsView::buildUpdatesSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::updates, text("settings_updates"));
    UpdatesSettingsController& updates = *m_updates;
    const bool configured = updates.updatesConfigured();

    QCheckBox* autoCheck = addToggle(s.rows, "toggle_auto_check_updates", s.widget);
    autoCheck->setEnabled(configured);
    connect(autoCheck, &QCheckBox::toggled, this, [&updates](bool on) { updates.setAutoCheckForUpdates(on); });
    if (!configured)
        s.rows->addWidget(noteLabel(text("update_not_configured_note"), s.widget));

    auto* channel = new SorviSlidingChoice({{QStringLiteral("stable"), text("update_channel_stable")},
                                               {QStringLiteral("beta"), text("update_channel_beta")}},
        updates.updateChannel(), text("label_update_channel"), s.widget);
    channel->setObjectName(m_window->pickerIdentity(QStringLiteral("updateChannel")));
    channel->setFixedWidth(180);
    channel->setEnabled(configured);
    s.rows->addWidget(row(text("label_update_channel"), channel, s.widget));
    connect(channel, &SorviSlidingChoice::selectionChanged, this,
        [&updates](const QVariant& value) { updates.setUpdateChannel(value.toString()); });

    auto* version = new QLabel(UpdatesSettingsController::versionText(), s.widget);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSecondary(version, true);
    s.rows->addWidget(row(text("label_current_version"), version, s.widget));

    if (UpdateManager* manager = m_services.updateManager; manager && configured) {
        auto* check = new QPushButton(text("button_check_now"), s.widget);
        check->setObjectName(QStringLiteral("checkForUpdatesNow"));
        check->setAutoDefault(false);
        s.rows->addWidget(row(text("button_check_updates"), check, s.widget));
        // A line of its own under the button: a failure's reason can take
        // the section's whole width and as many lines as it needs.
        QLabel* status = noteLabel(QString(), s.widget);
        status->setObjectName(QStringLiteral("updateCheckStatus"));
        status->setTextFormat(Qt::PlainText);
        s.rows->addWidget(status);
        connect(check, &QPushButton::clicked, manager, &UpdateManager::checkForUpdates);
        const auto show = [manager, check, status] {
            check->setEnabled(!manager->isChecking() && manager->canCheckForUpdates());
            check->setText(text(manager->isChecking() ? "button_running" : "button_check_now"));
            status->setText(manager->statusText());
        };
        for (const auto signal : {&UpdateManager::isCheckingChanged, &UpdateManager::canCheckForUpdatesChanged})
            connect(manager, signal, status, show);
        connect(manager, &UpdateManager::statusTextChanged, status, show);
        show();
    } else {
        // A check by hand needs an update feed and its signing key.
        auto* unavailable = new QLabel(text("update_not_configured"), s.widget);
        setSecondary(unavailable, true);
        s.rows->addWidget(row(text("button_check_updates"), unavailable, s.widget));
    }

    builder.onSync([&updates, autoCheck, channel] {
        setChecked(autoCheck, updates.autoCheckForUpdates());
        const QSignalBlocker blocker(channel);
        channel->setSelection(updates.updateChannel());
    });
}

void SettingsView::buildDeveloperSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::developer, text("settings_developer"));
    QCheckBox* advanced = addToggle(s.rows, "toggle_show_advanced_settings", s.widget);
    advanced->setObjectName(QStringLiteral("showAdvancedSettings"));
    connect(advanced, &QCheckBox::toggled, this, [this](bool on) { m_window->setShowAdvancedSettings(on); });
    s.footer->addWidget(noteLabel(text("settings_developer_note"), s.widget));
    builder.onSync([this, advanced] { setChecked(advanced, m_window->showAdvancedSettings()); });
}

void SettingsView::buildAdvancedSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::advanced, text("settings_advanced"));
    DeveloperSettingsController& developer = *m_developer;

    QCheckBox* legacy = addToggle(s.rows, "toggle_allow_legacy_history_input_once", s.widget);
    connect(legacy, &QCheckBox::toggled, this, [&developer](bool on) { developer.setAllowLegacyHistoryInputOnce(on); });
    s.rows->addWidget(noteLabel(text("allow_legacy_history_input_once_note"), s.widget));

    auto* check = new QPushButton(text("runtime_dependency_check_button"), s.widget);
    check->setObjectName(QStringLiteral("runtimeDependencyCheckButton"));
    check->setAutoDefault(false);
    s.rows->addWidget(row(text("runtime_dependency_check_label"), check, s.widget));
    connect(check, &QPushButton::clicked, this, [&developer] { developer.startRuntimeDependencyCheck(); });

    auto* progress = new QWidget(s.widget);
    auto* progressLayout = new QHBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto* spinner = new QProgressBar(progress);
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 10);
    spinner->setTextVisible(false);
    progressLayout->addWidget(spinner);
    progressLayout->addWidget(noteLabel(text("runtime_dependency_check_progress"), progress), 1);
    s.rows->addWidget(progress);

    s.rows->addWidget(noteLabel(text("runtime_dependency_check_note"), s.widget));
    QLabel* summary = noteLabel({}, s.widget);
    summary->setObjectName(QStringLiteral("runtimeDependencySummary"));
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    s.rows->addWidget(summary);

    builder.onSync([&developer, legacy, check, progress, summary] {
        setChecked(legacy, developer.allowLegacyHistoryInputOnce());
        check->setEnabled(developer.canStartRuntimeDependencyCheck());
        progress->setVisible(developer.runtimeDependencyCheckInProgress());
        summary->setText(developer.runtimeDependencySummary());
        summary->setVisible(!developer.runtimeDependencySummary().isEmpty());
    });
}

void SettingsView::buildLoggingSection(Builder& builder)
{
    Section s = builder.add(SettingsSection::logging, text("settings_logging"));
    UpdatesSettingsController& updates = *m_updates;

    QCheckBox* logging = addToggle(s.rows, "toggle_enable_logging", s.widget);
    logging->setObjectName(QStringLiteral("enableLogging"));
    connect(logging, &QCheckBox::toggled, this, [&updates](bool on) { updates.setEnableLogging(on); });
    QCheckBox* verbose = addToggle(s.rows, "toggle_verbose", s.widget);
    connect(verbose, &QCheckBox::toggled, this, [&updates](bool on) { updates.setVerbose(on); });

    auto* open = new QPushButton(text("button_open_logs_folder"), s.widget);
    open->setAutoDefault(false);
    open->setEnabled(bool(m_services.openFolder));
    connect(open, &QPushButton::clicked, this, [&updates] { updates.openLogsFolder(); });
    QWidget* openRow = row(text("button_open_logs_folder"), open, s.widget);
    s.rows->addWidget(openRow);
    auto* exportButton = new QPushButton(text("button_export_diagnostics"), s.widget);
    exportButton->setObjectName(QStringLiteral("exportDiagnostics"));
    exportButton->setAutoDefault(false);
    exportButton->setEnabled(bool(m_services.exportDiagnostics));
    connect(exportButton, &QPushButton::clicked, this, [this] { m_services.exportDiagnostics(); });
    QWidget* exportRow
        = rowWithNote(text("settings_diagnostic_bundle"), text("diagnostics_export_note"), exportButton, s.widget);
    exportRow->setObjectName(QStringLiteral("exportDiagnosticsRow"));
    s.rows->addWidget(exportRow);
    QLabel* note = noteLabel(text("settings_logging_note"), s.widget);
    s.rows->addWidget(note);

    // Without logging there are no logs to open or pack.
    builder.onSync([&updates, logging, verbose, openRow, exportRow, note] {
        setChecked(logging, updates.enableLogging());
        setChecked(verbose, updates.verbose());
        for (QWidget* shown : {openRow, exportRow, static_cast<QWidget*>(note)})
            shown->setVisible(updates.enableLogging());
    });
}

void SettingsView::presentAlerts()
{
    sync();
    if (m_alert)
        return;
    GeneralSettingsController& general = *m_general;
    TargetLanguageSettingsController& languages = *m_targetLanguages;
    if (general.showHideAllEntryPointsConfirm()) {
        openAlert(text("alert_hide_menu_bar_dockless_title"), localizedString(general.hideAllEntryPointsMessageKey()),
            {text("button_cancel"), text("button_hide_menu_bar_dockless")}, 0, [&general](int button) {
                if (button == 1)
                    general.confirmHideAllEntryPoints();
                else
                    general.cancelHideAllEntryPoints();
            });
    } else if (general.showNoSystemTrayAlert()) {
        openAlert(text("alert_hide_dock_no_tray_title"), text("alert_hide_dock_no_tray_message"), {text("button_ok")},
            0, [&general](int) { general.dismissNoSystemTrayAlert(); });
    } else if (m_closedLid->showClosedLidSleepConfirm()) {
        ClosedLidSleepSettingsController& closedLid = *m_closedLid;
        openAlert(localizedStringWithDefault(QStringLiteral("alert_closed_lid_sleep_title"), std::nullopt,
                      QStringLiteral("Enable closed-lid wakefulness?")),
            localizedStringWithDefault(QStringLiteral("alert_closed_lid_sleep_message"), std::nullopt,
                QStringLiteral(
                    "Sorvi will register a privileged power helper. macOS may ask you to allow Sorvi's background "
                    "activity; choose Options > Allow in the notification, or allow Sorvi later in System Settings. "
                    "After approval, the helper can temporarily change a system power setting so the incremental "
                    "watcher and task runs keep working with the lid closed. This can increase heat, battery drain, "
                    "and wear, especially in a bag or poorly ventilated space. Continue?")),
            {text("button_cancel"),
                localizedStringWithDefault(
                    QStringLiteral("button_enable_closed_lid_sleep"), std::nullopt, QStringLiteral("Continue"))},
            0, [&closedLid](int button) {
                if (button == 1)
                    closedLid.confirmClosedLidSleep();
                else
                    closedLid.cancelClosedLidSleep();
            });
    } else if (m_closedLid->showHelperInstallError()) {
        ClosedLidSleepSettingsController& closedLid = *m_closedLid;
        QList<QString> buttons;
        if (closedLid.helperCanOpenSettings())
            buttons << localizedStringWithDefault(
                QStringLiteral("button_open_system_settings"), std::nullopt, QStringLiteral("Open System Settings"));
        buttons << text("button_ok");
        const int ok = int(buttons.size()) - 1;
        openAlert(closedLid.helperInstallTitle(), closedLid.helperInstallError(), buttons, ok,
            [this, &closedLid, ok](int button) {
                closedLid.dismissHelperInstallError();
                if (button != ok)
                    showInstallSteps();
            });
    } else if (languages.showForceTargetRegionConfirm()) {
        openAlert(text("alert_force_target_region_title"), text("alert_force_target_region_message"),
            {text("button_cancel"), text("button_force_target_region_enable")}, 0, [&languages](int button) {
                if (button == 1)
                    languages.confirmForceTargetRegion();
                else
                    languages.cancelForceTargetRegion();
            });
    }
}

void SettingsView::showInstallSteps()
{
    // Linux has no page that approves a system service: the administrator's
    // commands stand in for it, selectable to copy.
    auto* box = new QMessageBox(QMessageBox::Information, text("power_helper_install_steps_title"),
        text("power_helper_install_steps_message"), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("powerHelperInstallSteps"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(m_closedLid->installInstructions());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void SettingsView::openAlert(const QString& title, const QString& message, const QList<QString>& buttons,
    int cancelIndex, std::function<void(int button)> done, QMessageBox::Icon icon)
{
    auto* box = new QMessageBox(icon, title, message, QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> added;
    for (int index = 0; index < buttons.size(); ++index) {
        const QMessageBox::ButtonRole role = index == cancelIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        added.append(box->addButton(buttons[index], role));
    }
    box->setEscapeButton(added.value(cancelIndex));
    box->setDefaultButton(qobject_cast<QPushButton*>(added.value(cancelIndex)));
    connect(box, &QMessageBox::finished, this, [this, box, added, cancelIndex, done = std::move(done)] {
        const qsizetype clicked = added.indexOf(box->clickedButton());
        m_alert = nullptr;
        done(clicked < 0 ? cancelIndex : int(clicked));
        // Another questioned change may be waiting.
        presentAlerts();
    });
    m_alert = box;
    box->open();
}

} // namespace sorvi
