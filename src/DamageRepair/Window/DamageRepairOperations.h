#pragma once

#include "DamageRepair/Window/DamageRepairSheetTypes.h"
#include "Stores/DamageRepairReviewRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace sorvi {

class DamageRepairSheet;

// A confirmed Apply: the prepared items and what the run needs besides.
struct DamageRepairApplyRequest
{
    QString operationID; // "repair_apply:" + lower-case UUID
    PreparedRepairOperation prepared;
    std::optional<QUuid> experienceRunToken;
    bool strictIdMatch = true;
};

// A confirmed Restore Original or Undo Last Write.
struct DamageRepairRestoreRequest
{
    QString action; // "restore_original" or "undo_last_write"
    QList<WriteRollbackJournalEntry> entries;
    QString logPrefix;
    QString progressLabel;
    QList<DamageRepairReviewScope> reviewScopes;
    bool historyChanged = false;
};

// A confirmed Accept Current.
struct DamageRepairAcceptCurrentRequest
{
    QStringList persistentIDs;
    QString progressLabel;
};

// Runs the sheet's confirmed write operations. The sheet hands each one over
// with its busy state already set; the run reports progress and ends with
// the sheet's finishApply, finishRestore, finishAcceptCurrent or
// endRepairWithMessage, on the main thread.
class DamageRepairOperations
{
public:
    virtual ~DamageRepairOperations() = default;
    virtual void apply(DamageRepairSheet& sheet, const DamageRepairApplyRequest& request) = 0;
    virtual void restore(DamageRepairSheet& sheet, const DamageRepairRestoreRequest& request) = 0;
    virtual void acceptCurrent(DamageRepairSheet& sheet, const DamageRepairAcceptCurrentRequest& request) = 0;
};

} // namespace sorvi
