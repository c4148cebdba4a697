#include "Home/CollectorHomeSelection.h"

#include "MusicAutomation/MusicSelectionCollector.h"

namespace sorvi {

CollectorHomeSelection::CollectorHomeSelection(MusicSelectionCollector* collector)
    : m_collector(collector)
{ }

bool CollectorHomeSelection::hasGroups() const { return m_collector && !m_collector->basket().groups().isEmpty(); }

QStringList CollectorHomeSelection::allPersistentIDs() const
{
    return m_collector ? m_collector->basket().allPersistentIDs() : QStringList();
}

void CollectorHomeSelection::stopCollecting()
{
    if (m_collector)
        m_collector->stop();
}

void CollectorHomeSelection::clearGroups()
{
    if (m_collector)
        m_collector->clearBasket();
}

} // namespace sorvi
