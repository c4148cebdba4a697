#pragma once

#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace sorvi {

class DamageRepairSheet;

// One toolbar button as the body shows it.
struct DamageRepairButtonLayout
{
    bool visible = false;
    bool enabled = false;
    QString text;
    QString toolTip;
};

// What each area of the review sheet's body shows, derived from the sheet's
// state and its presentation cache as last built. Views only copy it.
struct DamageRepairSheetLayout
{
    enum class Content { loading, preparing, empty, noMatch, list };

    // A running repair, a full lookup or a row or album lookup.
    bool busy = false;

    // Header row.
    QString title;
    bool showsRefreshIndicator = false;
    QString loadingText;
    bool showsLookupProgress = false;
    int lookupProgress = 0;
    // The bar's range: never 0.
    int lookupProgressMaximum = 1;
    // "done/total" beside the bar, and "done / total" read out for it; both
    // with the raw total.
    QString lookupProgressText;
    QString lookupProgressAccessibleName;
    QString lookupProgressAccessibleValue;
    DamageRepairButtonLayout aiReview;
    DamageRepairButtonLayout lookupAll;

    // Action row, left to right.
    DamageRepairButtonLayout ignoreNextTime;
    DamageRepairButtonLayout undoLastWrite;
    DamageRepairButtonLayout acceptCurrent;
    DamageRepairButtonLayout restoreOriginal;
    DamageRepairButtonLayout apply;
    // What Accept Current confirms.
    QSet<QString> acceptSet;

    // Selection and filter card.
    bool showsSelectionCard = false;
    DamageRepairButtonLayout visibleSelection;
    // The toggle clears when every visible selectable track is selected.
    bool visibleSelectionClears = false;
    QSet<QString> visibleSelectableIDs;
    // Both of the toggle's texts: it keeps the wider one's width.
    QString selectVisibleText;
    QString clearVisibleText;
    bool showsLookupControls = false;
    QString regionLabel;
    QList<LookupRegion> regionOptions;
    LookupRegion lookupRegion = LookupRegion::followSettings;
    QString filterLabel;
    CandidateFilter activeFilter = CandidateFilter::all;
    // The badge shows the selected count and keeps the width of the
    // reference count's text.
    int selectedCount = 0;
    QString badgeText;
    QString badgeReferenceText;

    // Content area.
    Content content = Content::preparing;
    // The loading, empty or no-match text; the symbol of the last two.
    QString contentText;
    QString contentSymbol;
    // The empty state offers the library scan its text names.
    DamageRepairButtonLayout scanLibrary;

    // Summary card.
    QStringList counters;
    // Empty when not shown.
    QString unmatchedDiagnostics;
    QString summary;

    static DamageRepairSheetLayout of(const DamageRepairSheet& sheet);
};

} // namespace sorvi
