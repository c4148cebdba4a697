#pragma once

#include "Home/HomeServices.h"

#include <QPointer>

namespace sorvi {

class MusicSelectionCollector;

// The home window's selection over its own collector: the basket's groups
// and IDs, and the collector's stop and clear. A collector that is gone reads
// as an empty basket.
class CollectorHomeSelection : public HomeSelection
{
public:
    explicit CollectorHomeSelection(MusicSelectionCollector* collector);

    bool hasGroups() const override;
    QStringList allPersistentIDs() const override;
    void stopCollecting() override;
    void clearGroups() override;

private:
    QPointer<MusicSelectionCollector> m_collector;
};

} // namespace sorvi
