#pragma once

#include <QList>

#include <algorithm>
#include <numeric>

namespace sorvi {

template <typename Record> bool newerFirst(const Record& a, const Record& b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.persistentID < b.persistentID;
}

// Sorts records by updatedAt, newest first, then by persistentID; records
// equal in both keep their order. Sorting positions rather than records keeps
// the records' optional members out of the sort's temporaries.

template <typename Record> void sortNewestFirst(QList<Record>& records)
{
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&records](qsizetype x, qsizetype y) { return newerFirst(records[x], records[y]); });
    QList<Record> sorted;
    sorted.reserve(records.size());
    for (qsizetype index : order)
        sorted.append(records[index]);
    records = std::move(sorted);
}

// The same order over records held elsewhere, without copying them: a copy
// of thousands of records is megabytes at once.
template <typename Container> auto newestFirstView(const Container& records)
{
    using Record = typename Container::value_type;
    QList<const Record*> order;
    order.reserve(records.size());
    for (const Record& record : records)
        order.append(&record);
    std::stable_sort(order.begin(), order.end(), [](const Record* a, const Record* b) { return newerFirst(*a, *b); });
    return order;
}

} // namespace sorvi
