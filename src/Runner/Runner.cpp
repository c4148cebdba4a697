#include "Runner/Runner.h"

namespace sorvi {

Runner::Runner(QObject* parent)
    : QObject(parent)
{ }

void Runner::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged(running);
}

} // namespace sorvi
