#pragma once

#include "Stores/LenientJournal.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QByteArrayView>

#include <optional>

namespace sorvi {

// What parsing one entry's compact JSON and reading it with
// WriteRollbackJournalEntry::fromJson gives, read straight from the bytes.
// Only the plain form this store writes is read so: members in key order,
// no spacing, UTF-8 texts with simple escapes, numbers of the usual forms.
// For anything else (or anything wrong) the answer is nothing, and the full
// parse decides. Pure; any thread.
std::optional<WriteRollbackJournalEntry> quickJournalEntry(QByteArrayView json);

// journalEntryKey of what quickJournalEntry gives, nothing exactly where it
// gives nothing; the snapshots and other texts are checked, not kept.
std::optional<JournalEntryKey> quickJournalEntryKey(QByteArrayView json);

} // namespace sorvi
