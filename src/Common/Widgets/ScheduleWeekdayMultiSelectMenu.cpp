#include "Common/Widgets/ScheduleWeekdayMultiSelectMenu.h"

#include "Common/ScheduleSummaries.h"

#include <QMenu>

namespace sorvi {

ScheduleWeekdayMultiSelectMenu::ScheduleWeekdayMultiSelectMenu(platform::UserDefaults& defaults, bool disabled,
    std::optional<int> width, std::function<void()> onChange, QWidget* parent, const QString& key)
    : QToolButton(parent)
    , m_defaults(defaults)
    , m_key(key)
    , m_onChange(std::move(onChange))
    , m_menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMenu(m_menu);
    setEnabled(!disabled);
    if (width)
        setFixedWidth(*width);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    for (const WeekdayOption& option : weekdayOptions(scheduleDisplayLocale())) {
        QAction* action = m_menu->addAction(option.name);
        action->setCheckable(true);
        action->setData(option.weekday);
        const int weekday = option.weekday;
        connect(action, &QAction::triggered, this, [this, weekday](bool on) { switchWeekday(weekday, on); });
    }
    // The stored list can change elsewhere (the other window, a reset).
    connect(&m_defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& changed) {
        if (changed == m_key)
            QMetaObject::invokeMethod(this, &ScheduleWeekdayMultiSelectMenu::refresh, Qt::QueuedConnection);
    });
    connect(m_menu, &QMenu::aboutToShow, this, &ScheduleWeekdayMultiSelectMenu::refresh);
    refresh();
}

QString ScheduleWeekdayMultiSelectMenu::weekdaysRaw() const
{
    return m_defaults.stringValue(m_key).value_or(QString());
}

QList<QAction*> ScheduleWeekdayMultiSelectMenu::weekdayActions() const { return m_menu->actions(); }

void ScheduleWeekdayMultiSelectMenu::refresh()
{
    const QString raw = weekdaysRaw();
    const QString summary = weekdaySummary(raw, 6, scheduleDisplayLocale());
    setToolTip(summary);
    // One line, cut at the tail.
    const int available = std::max(0, width() - 24);
    setText(available > 0 ? fontMetrics().elidedText(summary, Qt::ElideRight, available) : summary);
    for (QAction* action : m_menu->actions())
        action->setChecked(isWeekdaySelected(raw, action->data().toInt()));
}

void ScheduleWeekdayMultiSelectMenu::switchWeekday(int weekday, bool on)
{
    const QString raw = weekdaysRaw();
    const QString updated = toggleWeekday(raw, weekday, on);
    if (updated != raw) {
        m_defaults.set(m_key, updated);
        if (m_onChange)
            m_onChange();
    }
    refresh();
}

} // namespace sorvi
