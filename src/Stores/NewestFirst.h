#pragma once

#include <QList>

#include <algorithm>
#include <numeric>

namespace sorvi {

// Sorts records by updatedAt, newest first, then by persistentID; records
// equal in both keep their order. Sorting positions rather than records keeps
// the records' optional members out of the sort's temporaries.
template <typename Record> void sortNewestFirst(QList<Record>& records)
{
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&records](qsizetype x, qsizetype y) {
        const Record& a = records[x];
        const Record& b = records[y];
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        return a.persistentID < b.persistentID;
    });
    QList<Record> sorted;
    sorted.reserve(records.size());
    for (qsizetype index : order)
        sorted.append(records[index]);
    records = std::move(sorted);
}

} // namespace sorvi
