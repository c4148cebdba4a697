#include "DamageRepair/Engine/CandidateSort.h"

#include <algorithm>

namespace sorvi {

void sortCandidates(QList<DamageRepairCandidate>& candidates, const CandidateOrder& order)
{
    std::stable_sort(candidates.begin(), candidates.end(), order);
}

} // namespace sorvi
