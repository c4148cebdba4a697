#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QList>
#include <QString>

namespace sorvi {

// One album section of the repair window: its identity, its display title
// and its candidates in display order.
struct DamageRepairAlbumGroup
{
    QString key;
    QString title;
    QList<DamageRepairCandidate> items;

    const QString& id() const { return key; }

    friend bool operator==(const DamageRepairAlbumGroup& a, const DamageRepairAlbumGroup& b);
};

size_t qHash(const DamageRepairAlbumGroup& group, size_t seed = 0);

} // namespace sorvi
