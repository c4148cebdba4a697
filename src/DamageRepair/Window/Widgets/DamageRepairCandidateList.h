#pragma once

#include "DamageRepair/Window/DamageRepairSheetTypes.h"
#include "DamageRepair/Window/Widgets/DamageRepairRowDelegate.h"

#include <QHash>
#include <QListView>
#include <QPointer>

namespace sorvi {

class DamageRepairListModel;
class DamageRepairSheet;
class DamageRepairStickyHeader;
class MetadataDetailView;
class RegionPopover;

// The review list: album headers and track rows of the sheet's candidates
// in one list. With 1000 or fewer filtered candidates the header of the
// album at the top stays pinned; above that the rows scroll flat. Expanded
// rows carry their metadata detail as an index widget; the region picker
// opens beside the button that asked for it. The scroll position is kept
// across rebuilds of the list.
class DamageRepairCandidateList : public QListView
{
    Q_OBJECT

public:
    explicit DamageRepairCandidateList(DamageRepairSheet& sheet, QWidget* parent = nullptr);
    ~DamageRepairCandidateList() override;

    // Rows laid out in one turn of the event loop; shorter lists at once.
    static constexpr int LayoutBatchRows = 2000;

    DamageRepairListModel* listModel() const { return m_model; }
    DamageRepairRowDelegate* rowDelegate() const { return m_delegate; }
    // Pinned album headers (1000 or fewer filtered candidates).
    bool isSectioned() const;
    // The album key of the pinned header; empty when none shows.
    QString stickyHeaderKey() const;
    QWidget* stickyHeader() const;
    RegionPopover* regionPopover() const;
    MetadataDetailView* detailView(const QString& persistentID) const;
    QModelIndex indexOfRow(const QString& rowID) const;
    // A part of a row in viewport coordinates; empty when the row has none.
    QRect partRect(const QModelIndex& index, DamageRepairRowDelegate::Part part) const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The pinned header shows its row being current too.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class DamageRepairStickyHeader;

    // Clicks on a row's controls go to the delegate first: the view would
    // hand a click on a row with a detail widget to that widget instead.
    bool sendToDelegate(QMouseEvent* event);
    void afterPresentationChanged();
    void noteLookupState();
    void keepLookupAnchorInView();
    void syncDetailViews();
    void syncRegionPopover();
    void placeStickyHeader();
    QRect regionAnchor(const RegionPickerTarget& target) const;
    QStyleOptionViewItem rowOption(const QRect& rect) const;

    DamageRepairSheet& m_sheet;
    DamageRepairListModel* m_model = nullptr;
    DamageRepairRowDelegate* m_delegate = nullptr;
    DamageRepairStickyHeader* m_sticky = nullptr;
    QHash<QString, QPointer<MetadataDetailView>> m_detailViews;
    QPointer<RegionPopover> m_popover;
    std::optional<RegionPickerTarget> m_anchorTarget;
    QRect m_anchor;
    // The top row before a rebuild and how far it was scrolled in.
    QString m_topRowID;
    int m_topRowOffset = 0;
    // The rebuild that ends a lookup re-sorts the list: instead of the top
    // row it keeps the row the user looked up in view (empty: the top of
    // the list, after a full lookup), where it was when it was in view.
    bool m_lookupRunning = false;
    bool m_lookupEnded = false;
    std::optional<QString> m_lookupAnchor;
    std::optional<int> m_lookupAnchorTop;
    QString m_actedRowID;
};

} // namespace sorvi
