#pragma once

#include "platform/UserDefaults.h"

#include <QToolButton>

#include <functional>
#include <optional>

class QMenu;

namespace sorvi {

// A pull-down of the seven weekdays bound to the stored weekday list: the
// label summarises the choice, each item switches one day.
class ScheduleWeekdayMultiSelectMenu : public QToolButton
{
    Q_OBJECT

public:
    ScheduleWeekdayMultiSelectMenu(platform::UserDefaults& defaults, bool disabled = false,
        std::optional<int> width = std::nullopt, std::function<void()> onChange = {}, QWidget* parent = nullptr,
        const QString& key = QStringLiteral("scheduleCustomWeekdays"));

    QString weekdaysRaw() const;
    // The items in menu order; each carries its weekday number as data.
    QList<QAction*> weekdayActions() const;

private:
    void refresh();
    void switchWeekday(int weekday, bool on);

    platform::UserDefaults& m_defaults;
    QString m_key;
    std::function<void()> m_onChange;
    QMenu* m_menu;
};

} // namespace sorvi
