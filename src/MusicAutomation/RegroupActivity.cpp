/*
 * Keeps one process-wide running flag; changes are queued to the object's thread and signalled
 * only when the value differs.
 */
#include "MusicAutomation/RegroupActivity.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace sorvi {

RegroupActivity& RegroupActivity::shared()
{
    // The first caller may be on a worker thread, hence the move to the application's thread. The
    // object is never deleted.
    static RegroupActivity* activity = [] {
        auto* created = new RegroupActivity;
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *activity;
}

void RegroupActivity::setRunning(bool running)
{
    QMetaObject::invokeMethod(
        this, [this, running] { apply(running); }, Qt::QueuedConnection);
}

void RegroupActivity::apply(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit isRunningChanged(running);
}

} // namespace sorvi
