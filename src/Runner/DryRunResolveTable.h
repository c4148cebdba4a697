#pragma once

#include "Stores/DryRunResolveRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace sorvi {

// A run's dry-run records, one per track: a later record of a track takes
// its place. The records stand side by side in one list, found through a
// small index; a table of whole records would set aside room for several
// times as many as it holds. The list hands its storage on as it is.
class DryRunResolveTable
{
public:
    // Room in the index for count tracks; the records' list grows in place.
    void reserve(qsizetype count) { m_index.reserve(count); }
    void insert(DryRunResolveRecord record)
    {
        if (const auto found = m_index.constFind(record.persistentID); found != m_index.cend()) {
            m_records[*found] = std::move(record);
        } else {
            m_index.insert(record.persistentID, m_records.size());
            m_records.append(std::move(record));
        }
    }
    void clear() { *this = {}; }
    qsizetype size() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }
    bool contains(const QString& persistentID) const { return m_index.contains(persistentID); }
    // The track's record; an empty one when it has none.
    DryRunResolveRecord value(const QString& persistentID) const
    {
        const auto found = m_index.constFind(persistentID);
        return found == m_index.cend() ? DryRunResolveRecord() : m_records.at(*found);
    }
    // The tracks in the order their first records came.
    QStringList keys() const
    {
        QStringList ids;
        ids.reserve(m_records.size());
        for (const DryRunResolveRecord& record : m_records)
            ids.append(record.persistentID);
        return ids;
    }
    // The records in that order, sharing the table's storage until either
    // changes.
    QList<DryRunResolveRecord> values() const { return m_records; }
    QList<DryRunResolveRecord>::const_iterator begin() const { return m_records.cbegin(); }
    QList<DryRunResolveRecord>::const_iterator end() const { return m_records.cend(); }

private:
    QList<DryRunResolveRecord> m_records;
    QHash<QString, qsizetype> m_index;
};

} // namespace sorvi
