#include "Services/RemoteNoticeManager.h"

namespace sorvi {

RemoteNoticeManager& RemoteNoticeManager::shared()
{
    static RemoteNoticeManager* instance = new RemoteNoticeManager();
    return *instance;
}

void RemoteNoticeManager::refresh(const QDateTime& now, const QString& languageCode)
{
    Q_UNUSED(languageCode);
    if (m_checking || (m_nextCheckDate.isValid() && now < m_nextCheckDate))
        return;
    // No feed to check yet; nothing changes.
}

} // namespace sorvi
