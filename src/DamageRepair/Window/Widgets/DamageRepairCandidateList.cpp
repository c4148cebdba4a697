#include "DamageRepair/Window/Widgets/DamageRepairCandidateList.h"

#include "Common/Localization.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/Widgets/MetadataDetailView.h"
#include "DamageRepair/Window/Widgets/RegionPopover.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace sorvi {

// The album header pinned over the top of the list: it paints and handles
// the header row of the top row's album, pushed up by the next header.
class DamageRepairStickyHeader : public QWidget
{
public:
    explicit DamageRepairStickyHeader(DamageRepairCandidateList& list)
        : QWidget(&list)
        , m_list(list)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }

    void setHeader(const QModelIndex& header, int offset, int height)
    {
        m_header = header;
        m_offset = offset;
        m_height = height;
        update();
    }
    QModelIndex header() const { return m_header; }
    QRect rowRect() const { return {0, m_offset, width(), m_height}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_list.viewport()->palette().color(QPalette::Base));
        if (!m_header.isValid())
            return;
        // Over the header row it pins, so it shows that row being current.
        QStyleOptionViewItem option = m_list.rowOption(rowRect());
        option.state.setFlag(QStyle::State_HasFocus, m_list.hasFocus() && m_list.currentIndex() == m_header);
        m_list.m_delegate->paint(&painter, option, m_header);
    }
    void mousePressEvent(QMouseEvent* event) override { forward(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { forward(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { forward(event); }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip && m_header.isValid()) {
            m_list.m_delegate->helpEvent(
                static_cast<QHelpEvent*>(event), &m_list, m_list.rowOption(rowRect()), m_header);
            return true;
        }
        return QWidget::event(event);
    }

private:
    void forward(QMouseEvent* event)
    {
        if (m_header.isValid())
            m_list.m_delegate->editorEvent(event, m_list.model(), m_list.rowOption(rowRect()), m_header);
        event->accept();
    }

    DamageRepairCandidateList& m_list;
    QPersistentModelIndex m_header;
    int m_offset = 0;
    int m_height = 0;
};

DamageRepairCandidateList::DamageRepairCandidateList(DamageRepairSheet& sheet, QWidget* parent)
    : QListView(parent)
    , m_sheet(sheet)
{
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    // A long list is laid out a batch of rows per turn of the event loop:
    // every row's height is measured when the rows change.
    setLayoutMode(QListView::Batched);
    setBatchSize(LayoutBatchRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
    verticalScrollBar()->setSingleStep(24);
    setAccessibleName(localizedString(QStringLiteral("damage_candidate_list_name")));

    m_delegate = new DamageRepairRowDelegate(sheet, *this);
    m_delegate->setDetailViewLookup([this](const QString& pid) -> QWidget* { return detailView(pid); });
    // Heights are forgotten before the model answers the same signal, so
    // no layout it triggers reads a stale height.
    connect(
        &sheet, &DamageRepairSheet::presentationChanged, this, [this](const QSet<QString>& changedIDs, bool patched) {
            if (!patched) {
                m_delegate->invalidateAll();
                return;
            }
            QSet<QString> rows;
            for (const QString& id : changedIDs)
                rows.insert(PresentationCache::candidateRowID(id));
            m_delegate->invalidate(rows);
        });
    m_model = new DamageRepairListModel(sheet, this);
    setModel(m_model);
    setItemDelegate(m_delegate);

    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex top = indexAt(QPoint(1, 0));
        m_topRowID = top.isValid() ? top.data(DamageRepairListModel::RowIDRole).toString() : QString();
        m_topRowOffset = top.isValid() ? -visualRect(top).top() : 0;
        const QRect anchor = visualRect(indexOfRow(m_lookupAnchor.value_or(QString())));
        m_lookupAnchorTop = anchor.isValid() && viewport()->rect().contains(anchor.topLeft())
            ? std::optional<int>(anchor.top())
            : std::nullopt;
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        syncDetailViews();
        executeDelayedItemsLayout();
        if (m_lookupEnded) {
            keepLookupAnchorInView();
        } else {
            const QModelIndex top = indexOfRow(m_topRowID);
            if (top.isValid())
                verticalScrollBar()->setValue(verticalOffset() + visualRect(top).top() + m_topRowOffset);
        }
        placeStickyHeader();
    });
    connect(&sheet, &DamageRepairSheet::lookupStateChanged, this, [this] { noteLookupState(); });
    connect(&sheet, &DamageRepairSheet::presentationChanged, this, [this] { afterPresentationChanged(); });
    connect(&sheet, &DamageRepairSheet::snapshotsChanged, this, [this] { afterPresentationChanged(); });
    connect(&sheet, &DamageRepairSheet::selectionChanged, this, [this] { m_sticky->update(); });
    for (auto signal : {&DamageRepairSheet::regionsChanged, &DamageRepairSheet::lookupStateChanged,
             &DamageRepairSheet::repairStateChanged}) {
        connect(&sheet, signal, this, [this] {
            viewport()->update();
            m_sticky->update();
        });
    }
    connect(&sheet, &DamageRepairSheet::regionsChanged, this, [this] { syncRegionPopover(); });
    connect(m_delegate, &DamageRepairRowDelegate::regionButtonPressed, this,
        [this](const RegionPickerTarget& target, const QRect& globalRect) {
            m_anchorTarget = target;
            m_anchor = globalRect;
        });
    connect(m_delegate, &DamageRepairRowDelegate::detailToggled, this, [this] { syncDetailViews(); });

    m_sticky = new DamageRepairStickyHeader(*this);
    m_sticky->hide();
    syncDetailViews();
}

void DamageRepairCandidateList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    if (m_sticky)
        m_sticky->update();
}

void DamageRepairCandidateList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    m_sticky->update();
}

void DamageRepairCandidateList::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    m_sticky->update();
}

DamageRepairCandidateList::~DamageRepairCandidateList()
{
    if (m_popover) {
        RegionPopover* popover = m_popover;
        m_popover = nullptr;
        delete popover;
    }
}

bool DamageRepairCandidateList::isSectioned() const { return m_sheet.builtPresentation().largeListRows.isEmpty(); }

QString DamageRepairCandidateList::stickyHeaderKey() const
{
    if (!m_sticky->isVisible() || !m_sticky->header().isValid())
        return {};
    return m_sticky->header().data(DamageRepairListModel::AlbumKeyRole).toString();
}

QWidget* DamageRepairCandidateList::stickyHeader() const { return m_sticky; }

RegionPopover* DamageRepairCandidateList::regionPopover() const { return m_popover; }

MetadataDetailView* DamageRepairCandidateList::detailView(const QString& persistentID) const
{
    return m_detailViews.value(persistentID);
}

QModelIndex DamageRepairCandidateList::indexOfRow(const QString& rowID) const
{
    const int row = rowID.isEmpty() ? -1 : m_model->rowOf(rowID);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

QStyleOptionViewItem DamageRepairCandidateList::rowOption(const QRect& rect) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = rect;
    return option;
}

QRect DamageRepairCandidateList::partRect(const QModelIndex& index, DamageRepairRowDelegate::Part part) const
{
    return index.isValid() ? m_delegate->partRect(index, visualRect(index), part) : QRect();
}

void DamageRepairCandidateList::noteLookupState()
{
    const bool running = m_sheet.lookupInProgress() || m_sheet.scopedLookupInProgressCount() > 0;
    if (running == m_lookupRunning)
        return;
    m_lookupRunning = running;
    if (running) {
        // Its end sorts the list anew: a full lookup then shows the top, a
        // lookup of one row or album that row.
        m_lookupAnchor = m_sheet.lookupInProgress() ? QString() : m_actedRowID;
        m_lookupEnded = false;
    } else {
        m_lookupEnded = true;
    }
}

void DamageRepairCandidateList::keepLookupAnchorInView()
{
    const QModelIndex anchor = indexOfRow(m_lookupAnchor.value_or(QString()));
    if (!anchor.isValid()) {
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
        return;
    }
    // Where it was when still in view, but never under the pinned header;
    // in the middle when it was out of view.
    const int pinned = isSectioned() ? m_delegate->headerHeight(true, true) : 0;
    if (!m_lookupAnchorTop) {
        scrollTo(anchor, QAbstractItemView::PositionAtCenter);
        return;
    }
    const int top = std::max(*m_lookupAnchorTop, pinned);
    verticalScrollBar()->setValue(verticalOffset() + visualRect(anchor).top() - top);
}

void DamageRepairCandidateList::afterPresentationChanged()
{
    // The rebuild after a lookup has been shown (or needed no new rows).
    m_lookupEnded = false;
    syncDetailViews();
    // Heights of changed rows may differ: lay the rows out again.
    scheduleDelayedItemsLayout();
    viewport()->update();
    m_sticky->update();
}

void DamageRepairCandidateList::syncDetailViews()
{
    const QSet<QString>& expanded = m_sheet.expandedMetadataIDs();
    const PresentationCache& cache = m_sheet.builtPresentation();
    bool changed = false;
    for (auto it = m_detailViews.begin(); it != m_detailViews.end();) {
        const QModelIndex index = indexOfRow(PresentationCache::candidateRowID(it.key()));
        if (expanded.contains(it.key()) && index.isValid() && it.value() && indexWidget(index) == it.value()) {
            ++it;
            continue;
        }
        if (QPointer<MetadataDetailView> view = it.value()) {
            if (index.isValid() && indexWidget(index) == view)
                setIndexWidget(index, nullptr);
            view->hide();
            view->deleteLater();
        }
        m_delegate->invalidate({PresentationCache::candidateRowID(it.key())});
        it = m_detailViews.erase(it);
        changed = true;
    }
    for (const QString& pid : expanded) {
        const DamageRepairCandidate* candidate = cache.candidate(pid);
        const QModelIndex index = indexOfRow(PresentationCache::candidateRowID(pid));
        if (!candidate || !index.isValid())
            continue;
        const MetadataDetailContent content = m_sheet.metadataDetailContent(*candidate);
        MetadataDetailView* view = m_detailViews.value(pid);
        if (view) {
            if (view->content() == content)
                continue;
            view->setContent(content);
        } else {
            view = new MetadataDetailView(viewport());
            view->setContent(content);
            m_detailViews.insert(pid, view);
            setIndexWidget(index, view);
        }
        m_delegate->invalidate({PresentationCache::candidateRowID(pid)});
        changed = true;
    }
    if (changed)
        scheduleDelayedItemsLayout();
}

void DamageRepairCandidateList::syncRegionPopover()
{
    const std::optional<RegionPickerTarget>& active = m_sheet.activeRegionPicker();
    if (m_popover && (!active || *active != m_popover->target())) {
        // Taken first: closing it dismisses through the sheet, which calls here again.
        RegionPopover* popover = m_popover;
        m_popover = nullptr;
        popover->close();
        popover->deleteLater();
    }
    if (!active || m_popover)
        return;
    const RegionPickerTarget target = *active;
    const QRect anchor = m_anchorTarget == target ? m_anchor : regionAnchor(target);
    m_anchorTarget.reset();
    // The row a region choice is for is the one its lookup keeps in view.
    m_actedRowID = target.kind == RegionPickerTarget::Kind::album ? PresentationCache::headerRowID(target.text)
                                                                  : PresentationCache::candidateRowID(target.text);
    auto* popover = new RegionPopover(m_sheet, target, this);
    m_popover = popover;
    connect(popover, &RegionPopover::closed, this, [this, popover] {
        if (m_popover == popover)
            m_popover = nullptr;
        popover->deleteLater();
    });
    popover->openBeside(anchor);
}

QRect DamageRepairCandidateList::regionAnchor(const RegionPickerTarget& target) const
{
    const bool album = target.kind == RegionPickerTarget::Kind::album;
    if (album && stickyHeaderKey() == target.text) {
        const QRect button = m_delegate->partRect(
            m_sticky->header(), m_sticky->rowRect(), DamageRepairRowDelegate::Part::regionButton);
        return QRect(m_sticky->mapToGlobal(button.topLeft()), button.size());
    }
    const QModelIndex index = indexOfRow(
        album ? PresentationCache::headerRowID(target.text) : PresentationCache::candidateRowID(target.text));
    QRect button = partRect(index, DamageRepairRowDelegate::Part::regionButton);
    if (button.isEmpty() || !viewport()->rect().intersects(button))
        button = QRect(viewport()->rect().center(), QSize(1, 1));
    return QRect(viewport()->mapToGlobal(button.topLeft()), button.size());
}

void DamageRepairCandidateList::placeStickyHeader()
{
    if (!m_sticky)
        return;
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!isSectioned() || !top.isValid()) {
        m_sticky->hide();
        return;
    }
    const QModelIndex header
        = indexOfRow(PresentationCache::headerRowID(top.data(DamageRepairListModel::AlbumKeyRole).toString()));
    if (!header.isValid()) {
        m_sticky->hide();
        return;
    }
    const int height = m_delegate->sizeHint(rowOption(QRect()), header).height();
    // The next album's header pushes the pinned one up.
    int offset = 0;
    for (int row = top.row() + 1; row < m_model->rowCount(); ++row) {
        const QModelIndex next = m_model->index(row);
        const QRect rect = visualRect(next);
        if (rect.top() >= height)
            break;
        if (next.data(DamageRepairListModel::IsHeaderRole).toBool()) {
            offset = rect.top() - height;
            break;
        }
    }
    const QRect area = viewport()->geometry();
    if (height + offset <= 0) {
        m_sticky->hide();
        return;
    }
    m_sticky->setGeometry(area.left(), area.top(), area.width(), height + offset);
    m_sticky->setHeader(header, offset, height);
    m_sticky->setVisible(true);
    m_sticky->raise();
}

void DamageRepairCandidateList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeStickyHeader();
}

void DamageRepairCandidateList::updateGeometries()
{
    QListView::updateGeometries();
    placeStickyHeader();
}

void DamageRepairCandidateList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    placeStickyHeader();
}

bool DamageRepairCandidateList::sendToDelegate(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !m_delegate->editorEvent(event, model(), rowOption(visualRect(index)), index))
        return false;
    event->accept();
    return true;
}

void DamageRepairCandidateList::mousePressEvent(QMouseEvent* event)
{
    if (!sendToDelegate(event))
        QListView::mousePressEvent(event);
}

void DamageRepairCandidateList::mouseReleaseEvent(QMouseEvent* event)
{
    if (!sendToDelegate(event))
        QListView::mouseReleaseEvent(event);
}

void DamageRepairCandidateList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!sendToDelegate(event))
        QListView::mouseDoubleClickEvent(event);
}

void DamageRepairCandidateList::keyPressEvent(QKeyEvent* event)
{
    // Space switches the current row's or header's checkbox; Return the
    // row's detail; Alt+Down opens its region picker, as it opens a
    // drop-down list.
    const QModelIndex current = currentIndex();
    if (current.isValid() && event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier) {
        if (const std::optional<RegionPickerTarget> target = m_delegate->regionTarget(current))
            m_sheet.openRegionPicker(*target);
        return;
    }
    if (current.isValid() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        const bool header = current.data(DamageRepairListModel::IsHeaderRole).toBool();
        if (event->key() == Qt::Key_Space && header) {
            const QVariant state = current.data(Qt::CheckStateRole);
            if (state.isValid())
                m_model->setData(
                    current, state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return;
        }
        const QString pid = current.data(DamageRepairListModel::PersistentIDRole).toString();
        if (event->key() == Qt::Key_Space && !header && !pid.isEmpty()) {
            m_sheet.setTrackSelection(!m_sheet.selectedIDs().contains(pid), {pid});
            return;
        }
        if (event->key() == Qt::Key_Return && !header && !pid.isEmpty()) {
            m_sheet.toggleMetadataDetail(pid);
            syncDetailViews();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

} // namespace sorvi
