#include "Services/UpdateManager.h"

namespace sorvi {

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = new UpdateManager();
    return *instance;
}

void UpdateManager::start()
{
    if (m_started)
        return;
    m_started = true;
    emit isStartedChanged(true);
}

} // namespace sorvi
