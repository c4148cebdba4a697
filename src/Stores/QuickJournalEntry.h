#pragma once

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

} // namespace sorvi
