#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QList>

#include <functional>

namespace sorvi {

// True when the first candidate goes before the second.
using CandidateOrder = std::function<bool(const DamageRepairCandidate&, const DamageRepairCandidate&)>;

// Sorts in place; candidates the order does not separate keep their order.
void sortCandidates(QList<DamageRepairCandidate>& candidates, const CandidateOrder& order);

} // namespace sorvi
