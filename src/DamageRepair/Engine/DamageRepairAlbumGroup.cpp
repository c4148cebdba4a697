#include "DamageRepair/Engine/DamageRepairAlbumGroup.h"

#include "DamageRepair/Model/CanonicalText.h"

#include <QHashFunctions>

namespace sorvi {

bool operator==(const DamageRepairAlbumGroup& a, const DamageRepairAlbumGroup& b)
{
    return canonicallyEqual(a.key, b.key) && canonicallyEqual(a.title, b.title) && a.items == b.items;
}

size_t qHash(const DamageRepairAlbumGroup& group, size_t seed)
{
    seed = canonicalHash(group.key, seed);
    seed = canonicalHash(group.title, seed);
    seed = QtPrivate::QHashCombine()(seed, group.items.size());
    for (const DamageRepairCandidate& item : group.items)
        seed = QtPrivate::QHashCombine()(seed, qHash(item));
    return seed;
}

} // namespace sorvi
