#include "Home/Widgets/ContentView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvi {

ContentView::ContentView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController, QWidget* parent)
    : QWidget(parent)
    , m_runner(runner)
    , m_scheduler(scheduler)
    , m_menuBarController(menuBarController)
{
    setObjectName(QStringLiteral("ContentView"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Sorvi"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignCenter);
}

} // namespace sorvi
