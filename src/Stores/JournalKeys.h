#pragma once

#include "Stores/LenientJournal.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// A journal key seen where its texts are kept: the fields of
// JournalEntryKey, an absent text as a null pointer. Valid as long as what
// it points into is left alone.
struct JournalKeyView
{
    JournalKeyView(double timestamp, const QString* persistentID, const QString* transactionID, const QString* state,
        const QString* storedPersistentID, const QString* operationID, const QString* action)
        : timestamp(timestamp)
        , persistentID(persistentID)
        , transactionID(transactionID)
        , state(state)
        , storedPersistentID(storedPersistentID)
        , operationID(operationID)
        , action(action)
    { }
    // NOLINTNEXTLINE(google-explicit-constructor): a key is read as its view
    JournalKeyView(const JournalEntryKey& key)
        : JournalKeyView(key.timestamp, &key.persistentID, present(key.transactionID), present(key.state),
            &key.storedPersistentID, present(key.operationID), present(key.action))
    { }

    double timestamp;
    const QString* persistentID; // never null
    const QString* transactionID;
    const QString* state;
    const QString* storedPersistentID; // never null
    const QString* operationID;
    const QString* action;

private:
    static const QString* present(const std::optional<QString>& text) { return text ? &*text : nullptr; }
};

inline std::optional<QString> journalText(const QString* text)
{
    return text ? std::optional<QString>(*text) : std::nullopt;
}

// Texts of many journal keys, each referred to by its index. Equal texts
// added one by one are kept once; texts taken over whole (an index file's
// table) are kept as they come, so the same text may stand at two indexes:
// compare texts, never indexes.
class JournalTexts
{
public:
    static constexpr qint32 None = -1;

    qint32 add(const QString& text)
    {
        const auto it = m_added.constFind(text);
        if (it != m_added.constEnd())
            return *it;
        const qint32 index = qint32(m_texts.size());
        m_texts.append(text);
        m_added.insert(text, index);
        return index;
    }
    qint32 add(const std::optional<QString>& text) { return text ? add(*text) : None; }
    // Takes the texts over as they are; returns the index of the first.
    qint32 takeOver(QStringList&& texts)
    {
        const qint32 first = qint32(m_texts.size());
        if (m_texts.isEmpty())
            m_texts = std::move(texts);
        else
            m_texts.append(std::move(texts));
        return first;
    }
    void clear()
    {
        m_texts.clear();
        m_added.clear();
    }

    qsizetype size() const { return m_texts.size(); }
    // The text at the index; null for None.
    const QString* find(qint32 index) const { return index == None ? nullptr : &m_texts[index]; }
    const QString& at(qint32 index) const { return m_texts[index]; }

private:
    QStringList m_texts;
    QHash<QString, qint32> m_added;
};

} // namespace sorvi
