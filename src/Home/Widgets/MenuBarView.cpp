/*
 * Builds a narrow panel over a run engine and a settings store, and keeps the two in step with its
 * widgets. The switches only write to the store, and a run builds its configuration from that
 * store, so the widgets themselves are never read for it. Signals from the engine and the store
 * lead back to refresh, which sets the status, the switches and the buttons anew. The engine and
 * the store are held by reference and must outlive the panel.
 */
#include "Home/Widgets/MenuBarView.h"

#include "Common/Localization.h"
#include "Home/HomeRunEngine.h"
#include "Runner/RunConfig.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A key that was never stored counts as on; a stored false stays false.
bool storedBool(const platform::UserDefaults& defaults, const QString& key)
{
    return defaults.contains(key) ? defaults.boolValue(key) : true;
}

} // namespace

MenuBarView::MenuBarView(HomeRunEngine& engine, platform::UserDefaults& defaults, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_defaults(defaults)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("MenuBarView"));
    setFixedWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* title = new QLabel(localizedString(QStringLiteral("menu_title")), this);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    m_status = new QLabel(this);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(11);
    m_status->setFont(statusFont);
    // A long status wraps and grows downwards, since the panel's width is fixed.
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addWidget(divider(this));
    m_allLibrary = new QCheckBox(localizedString(QStringLiteral("toggle_all_library")), this);
    m_applyChanges = new QCheckBox(localizedString(QStringLiteral("toggle_apply_changes")), this);
    layout->addWidget(m_allLibrary);
    layout->addWidget(m_applyChanges);
    connect(
        m_allLibrary, &QCheckBox::toggled, this, [this](bool on) { m_defaults.set(QStringLiteral("allLibrary"), on); });
    connect(m_applyChanges, &QCheckBox::toggled, this,
        [this](bool on) { m_defaults.set(QStringLiteral("applyChanges"), on); });
    layout->addWidget(divider(this));
    auto* runRow = new QHBoxLayout;
    m_run = new QPushButton(localizedString(QStringLiteral("button_run")), this);
    m_stop = new QPushButton(localizedString(QStringLiteral("button_stop")), this);
    runRow->addWidget(m_run);
    runRow->addWidget(m_stop);
    layout->addLayout(runRow);
    connect(m_run, &QPushButton::clicked, this, &MenuBarView::run);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_engine.stop(); });
    layout->addWidget(divider(this));
    // The pointers aim at the m_actions member, not at the constructor's parameter, which has
    // already been moved from. They stay valid as long as the panel does.
    const std::pair<const char*, std::function<void()>*> buttons[] = {
        {"button_settings", &m_actions.showSettingsWindow},
        {"button_open_window", &m_actions.showMainWindow},
        {"button_quit", &m_actions.quit},
    };
    for (const auto& [key, action] : buttons) {
        auto* button = new QPushButton(localizedString(QLatin1String(key)), this);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left"));
        // The lambda copies the pointer because the array is gone once the constructor returns.
        // The check at click time makes a button with an empty action do nothing.
        connect(button, &QPushButton::clicked, this, [action = action] {
            if (*action)
                (*action)();
        });
        layout->addWidget(button);
    }
    connect(&engine, &HomeRunEngine::stateChanged, this, &MenuBarView::refresh);
    connect(&engine, &HomeRunEngine::statusChanged, this, &MenuBarView::refresh);
    // Picks up changes made to the two switches' settings elsewhere; other keys have no effect on
    // this panel.
    connect(&defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("allLibrary") || key == QLatin1String("applyChanges"))
            refresh();
    });
    // Fills in the current state at once, as the signals only report later changes.
    refresh();
}

void MenuBarView::run() { runWithStoredSettings(m_engine, m_defaults); }

// Static, so a run can start without a panel. The configuration is made at the time of the call
// and so uses what the store holds then.
void MenuBarView::runWithStoredSettings(HomeRunEngine& engine, const platform::UserDefaults& defaults)
{
    // The stored settings only: no collected selection, no drop.
    engine.run(makeRunConfig(defaults), RunTrigger::manual);
}

void MenuBarView::refresh()
{
    m_status->setText(m_engine.statusText());
    // Without the blockers, setChecked would emit toggled and write the value back to the store. A
    // missing key, shown as on, would then become a stored true just by being displayed.
    const QSignalBlocker blockAll(m_allLibrary);
    const QSignalBlocker blockApply(m_applyChanges);
    m_allLibrary->setChecked(storedBool(m_defaults, QStringLiteral("allLibrary")));
    m_applyChanges->setChecked(storedBool(m_defaults, QStringLiteral("applyChanges")));
    // Run and Stop are never enabled together. While a running engine is finalizing both are
    // disabled: it is too late to stop and too early to start again.
    m_run->setEnabled(!m_engine.isRunning());
    m_stop->setEnabled(m_engine.isRunning() && !m_engine.isFinalizing());
}

} // namespace sorvi
