#include "Home/Widgets/MenuBarView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvi {

MenuBarView::MenuBarView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController, QWidget* parent)
    : QWidget(parent)
    , m_runner(runner)
    , m_scheduler(scheduler)
    , m_menuBarController(menuBarController)
{
    setObjectName(QStringLiteral("MenuBarView"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sorvi"), this), 0, Qt::AlignCenter);
    setMinimumSize(320, 120);
}

} // namespace sorvi
