#include "DamageRepair/Window/Widgets/DamageRepairRowDelegate.h"

#include "Common/Widgets/ButtonStyles.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/Widgets/DamageRepairRowStyle.h"
#include "DamageRepair/Window/Widgets/DamageRepairSymbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace sorvi {
namespace {

using Tone = DamageRepairRowStyle::Tone;

// Track row wrapper and row (points).
constexpr int RowPaddingX = 10;
constexpr int RowPaddingY = 6;
constexpr int CheckboxSide = 16;
constexpr int RowSpacing = 8;
constexpr int ContentPaddingY = 2;
constexpr int ContentSpacing = 4;
constexpr int ColumnSpacing = 2;
constexpr int SummarySpacing = 8;
constexpr int InfoSpacing = 12;
constexpr int LineSpacing = 6;
constexpr int RegionButtonSide = 28;
constexpr int DisclosureMinHeight = 24;
// Album header wrapper.
constexpr int HeaderTrailingPadding = 14;
constexpr int HeaderSpacing = 6;
constexpr int HeaderMinSpacer = 6;

QColor toned(const QPalette& palette, Tone tone) { return DamageRepairRowStyle::color(palette, tone); }

QColor statusColor(const QPalette& palette, StatusBadge::Tone tone)
{
    switch (tone) {
    case StatusBadge::Tone::green:
        return toned(palette, Tone::green);
    case StatusBadge::Tone::orange:
        return toned(palette, Tone::orange);
    case StatusBadge::Tone::red:
        return toned(palette, Tone::red);
    case StatusBadge::Tone::secondary:
        break;
    }
    return toned(palette, Tone::secondary);
}

// Every painted text keeps to its one line: a line break inside a tag
// (a title pasted from elsewhere) reads as a blank.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator || c == QChar(0x85))
            c = u' ';
    }
    return text;
}

void drawLine(QPainter& painter, const QFont& font, const QColor& color, const QRect& rect, const QString& text)
{
    if (rect.width() <= 0 || text.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetrics metrics(font);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        metrics.elidedText(oneLine(text), Qt::ElideRight, rect.width()));
}

QRect square(int x, int centreY, int side) { return {x, centreY - side / 2, side, side}; }

} // namespace

struct DamageRepairRowDelegate::Metrics
{
    QFont base, medium, caption, captionSemibold, caption2;
    int bodyHeight = 0, captionHeight = 0, caption2Height = 0;

    explicit Metrics(const QFont& font)
        : base(font)
        , medium(DamageRepairRowStyle::medium(font))
        , caption(DamageRepairRowStyle::caption(font))
        , captionSemibold(DamageRepairRowStyle::captionSemibold(font))
        , caption2(DamageRepairRowStyle::caption2(font))
        , bodyHeight(QFontMetrics(medium).height())
        , captionHeight(QFontMetrics(caption).height())
        , caption2Height(QFontMetrics(caption2).height())
    { }
};

struct DamageRepairRowDelegate::TrackLayout
{
    QRect checkbox, current, status, region, arrow, proposed;
    int infoY = -1, issueY = -1, noteY = -1, snapshotY = -1;
    int contentLeft = 0, contentWidth = 0;
    QRect disclosure, detail;
    int height = 0;
};

struct DamageRepairRowDelegate::HeaderLayout
{
    QRect checkbox, disc, title, count, region;
    int height = 0;
};

DamageRepairRowDelegate::DamageRepairRowDelegate(DamageRepairSheet& sheet, QAbstractItemView& view)
    : QAbstractItemDelegate(&view)
    , m_sheet(sheet)
    , m_view(&view)
{ }

DamageRepairRowDelegate::~DamageRepairRowDelegate() = default;

const DamageRepairRowDelegate::Metrics& DamageRepairRowDelegate::metrics() const
{
    const QFont font = m_view ? m_view->font() : QApplication::font();
    if (!m_metrics || m_metrics->base != font) {
        m_metrics = std::make_unique<Metrics>(font);
        m_expandedHeights.clear();
    }
    return *m_metrics;
}

DamageRepairRowDelegate::Row DamageRepairRowDelegate::rowAt(const QModelIndex& index) const
{
    Row row;
    if (!index.isValid())
        return row;
    const PresentationCache& cache = m_sheet.builtPresentation();
    row.header = index.data(DamageRepairListModel::IsHeaderRole).toBool();
    if (!row.header) {
        const QString pid = index.data(DamageRepairListModel::PersistentIDRole).toString();
        row.candidate = cache.candidate(pid);
        row.rowID = PresentationCache::candidateRowID(pid);
        return row;
    }
    const QString key = index.data(DamageRepairListModel::AlbumKeyRole).toString();
    row.rowID = PresentationCache::headerRowID(key);
    // Groups are found by key through an index kept while the cache's
    // groups stay the same.
    if (m_groupsSeen != cache.groups.constData() || m_groupCountSeen != cache.groups.size()) {
        m_groupOfKey.clear();
        m_groupOfKey.reserve(cache.groups.size());
        for (int g = 0; g < cache.groups.size(); ++g)
            m_groupOfKey.insert(cache.groups[g].key, g);
        m_groupsSeen = cache.groups.constData();
        m_groupCountSeen = cache.groups.size();
    }
    const int g = m_groupOfKey.value(key, -1);
    if (g >= 0 && g < cache.groups.size() && cache.groups[g].key == key)
        row.group = &cache.groups[g];
    return row;
}

int DamageRepairRowDelegate::detailHeight(const QString& persistentID, int width) const
{
    QWidget* detail = m_detailView ? m_detailView(persistentID) : nullptr;
    return detail ? detail->heightForWidth(width) : 0;
}

DamageRepairRowDelegate::TrackLayout DamageRepairRowDelegate::trackLayout(
    const TrackRowLines& lines, const QString& persistentID, const QRect& rect) const
{
    const Metrics& m = metrics();
    TrackLayout l;
    const int left = rect.left() + RowPaddingX;
    const int top = rect.top() + RowPaddingY;
    l.checkbox = QRect(
        left, top + ContentPaddingY + std::max(0, (m.bodyHeight - CheckboxSide) / 2), CheckboxSide, CheckboxSide);
    l.contentLeft = left + CheckboxSide + RowSpacing;
    l.contentWidth = std::max(0, rect.right() + 1 - RowPaddingX - l.contentLeft);
    int y = top + ContentPaddingY;

    // Summary line: current column, status and region button, arrow and
    // proposed column, centred on one another.
    const int currentHeight = m.bodyHeight + 2 * (ColumnSpacing + m.captionHeight);
    int proposedHeight = 0;
    if (lines.proposal) {
        proposedHeight = currentHeight + lines.classicalChanges * 2 * (ColumnSpacing + m.captionHeight)
            + (lines.composer ? ColumnSpacing + m.captionHeight : 0);
    }
    const int summaryHeight = std::max({currentHeight, lines.status ? RegionButtonSide : 0, proposedHeight});
    const int centre = y + summaryHeight / 2;
    int fixed = 0;
    int items = 1;
    if (lines.status) {
        fixed += m.captionHeight + RegionButtonSide;
        items += 2;
    }
    if (lines.proposal) {
        fixed += m.captionHeight;
        items += 2;
    }
    const int flexible = std::max(0, l.contentWidth - fixed - (items - 1) * SummarySpacing);
    const int currentWidth = lines.proposal ? flexible / 2 : flexible;
    int x = l.contentLeft;
    l.current = QRect(x, centre - currentHeight / 2, currentWidth, currentHeight);
    x += currentWidth + SummarySpacing;
    if (lines.status) {
        l.status = square(x, centre, m.captionHeight);
        x += m.captionHeight + SummarySpacing;
        l.region = square(x, centre, RegionButtonSide);
        x += RegionButtonSide + SummarySpacing;
    }
    if (lines.proposal) {
        l.arrow = square(x, centre, m.captionHeight);
        x += m.captionHeight + SummarySpacing;
        l.proposed
            = QRect(x, centre - proposedHeight / 2, std::max(0, l.contentLeft + l.contentWidth - x), proposedHeight);
    }
    y += summaryHeight;

    y += ContentSpacing;
    l.infoY = y;
    y += m.caption2Height;
    for (auto [shown, line] : {std::pair{lines.runtimeIssue, &l.issueY}, std::pair{lines.lookupNote, &l.noteY},
             std::pair{lines.snapshot, &l.snapshotY}}) {
        if (!shown)
            continue;
        y += ContentSpacing;
        *line = y;
        y += m.caption2Height;
    }
    y += ContentSpacing;
    l.disclosure = QRect(l.contentLeft, y, l.contentWidth, std::max(DisclosureMinHeight, m.captionHeight));
    y += l.disclosure.height();
    if (lines.expanded) {
        const int height = detailHeight(persistentID, l.contentWidth);
        l.detail = QRect(l.contentLeft, y, l.contentWidth, height);
        y += height;
    }
    y += ContentPaddingY + RowPaddingY;
    l.height = y - rect.top();
    return l;
}

DamageRepairRowDelegate::HeaderLayout DamageRepairRowDelegate::headerLayout(
    const AlbumHeaderContent& content, const QRect& rect) const
{
    const Metrics& m = metrics();
    HeaderLayout l;
    l.height = headerHeight(content.showsCheckbox, content.showsRegionButton);
    const int inner = l.height - 2 * RowPaddingY;
    const int centre = rect.top() + RowPaddingY + inner / 2;
    int x = rect.left() + RowPaddingX;
    const int right = rect.right() + 1 - RowPaddingX - HeaderTrailingPadding;
    if (content.showsCheckbox) {
        l.checkbox = square(x, centre, CheckboxSide);
        x += CheckboxSide + HeaderSpacing;
    }
    l.disc = square(x, centre, m.captionHeight);
    x += m.captionHeight + HeaderSpacing;
    const int regionRoom = content.showsRegionButton ? HeaderMinSpacer + RegionButtonSide : 0;
    const int countWidth = DamageRepairRowStyle::textWidth(m.caption2, content.countText);
    const int titleWidth = std::min(DamageRepairRowStyle::textWidth(m.captionSemibold, content.title),
        std::max(0, right - regionRoom - countWidth - HeaderSpacing - x));
    l.title = QRect(x, centre - m.captionHeight / 2, titleWidth, m.captionHeight);
    x += titleWidth + HeaderSpacing;
    l.count = QRect(
        x, centre - m.caption2Height / 2, std::max(0, std::min(countWidth, right - regionRoom - x)), m.caption2Height);
    if (content.showsRegionButton)
        l.region = square(right - RegionButtonSide, centre, RegionButtonSide);
    return l;
}

int DamageRepairRowDelegate::headerHeight(bool checkbox, bool regionButton) const
{
    const Metrics& m = metrics();
    return 2 * RowPaddingY
        + std::max({m.captionHeight, checkbox ? CheckboxSide : 0, regionButton ? RegionButtonSide : 0});
}

QSize DamageRepairRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Every row is measured when the list is laid out: heights come from
    // which lines a row shows, never from its texts.
    metrics();
    const Row row = rowAt(index);
    if (!row)
        return {0, 0};
    const bool repair = m_sheet.mode() == DamageRepairMode::repair;
    if (row.header) {
        const PresentationCache& cache = m_sheet.builtPresentation();
        const bool checkbox = std::any_of(row.group->items.cbegin(), row.group->items.cend(), [&cache](qsizetype i) {
            return i >= 0 && i < cache.candidates.size() && cache.isSelectableID(cache.candidates[i].persistentID);
        });
        return {0, headerHeight(checkbox, repair)};
    }
    const QString& pid = row.candidate->persistentID;
    const bool expanded = m_sheet.expandedMetadataIDs().contains(pid);
    const int width = m_view ? m_view->viewport()->width() : option.rect.width();
    if (expanded) {
        if (const auto it = m_expandedHeights.constFind(row.rowID);
            it != m_expandedHeights.cend() && it->first == width) {
            return {0, it->second};
        }
    }
    const int height = trackLayout(trackRowLines(*row.candidate, repair, expanded), pid, QRect(0, 0, width, 0)).height;
    if (expanded)
        m_expandedHeights.insert(row.rowID, {width, height});
    return {0, height};
}

void DamageRepairRowDelegate::invalidate(const QSet<QString>& rowIDs)
{
    for (const QString& id : rowIDs)
        m_expandedHeights.remove(id);
}

void DamageRepairRowDelegate::invalidateAll() { m_expandedHeights.clear(); }

void DamageRepairRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Row row = rowAt(index);
    if (!row)
        return;
    painter->save();
    if (row.header)
        paintHeader(*painter, option, m_sheet.albumHeaderContent(*row.group));
    else
        paintTrack(*painter, option, m_sheet.trackRowContent(*row.candidate));
    // The current row of a focused list: where Space and Return act.
    if (option.state.testFlag(QStyle::State_HasFocus))
        paintFocusRing(*painter, QRectF(option.rect).adjusted(2, 1, -2, -1), 8);
    painter->restore();
}

void DamageRepairRowDelegate::paintCheckbox(
    QPainter& painter, const QStyleOptionViewItem& option, const QRect& box, bool checked) const
{
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    QStyleOptionButton check;
    if (option.widget)
        check.initFrom(option.widget);
    const int side = std::min(CheckboxSide, style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, option.widget));
    check.rect = QRect(box.center().x() - side / 2 + 1, box.center().y() - side / 2 + 1, side, side);
    check.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    check.state.setFlag(QStyle::State_Active, option.state.testFlag(QStyle::State_Active));
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, &painter, option.widget);
}

void DamageRepairRowDelegate::paintRegionButton(
    QPainter& painter, const QStyleOptionViewItem& option, const QRect& button, bool enabled) const
{
    QColor color = toned(option.palette, Tone::secondary);
    if (!enabled)
        color.setAlphaF(color.alphaF() * 0.4);
    const int side = metrics().captionHeight;
    paintDamageRepairSymbol(painter, QRectF(square(button.center().x() - side / 2 + 1, button.center().y() + 1, side)),
        QStringLiteral("globe"), color);
}

void DamageRepairRowDelegate::paintTrack(
    QPainter& painter, const QStyleOptionViewItem& option, const TrackRowContent& content) const
{
    const Metrics& m = metrics();
    TrackRowContent shown = content;
    shown.expanded = m_sheet.expandedMetadataIDs().contains(content.persistentID);
    const TrackLayout l = trackLayout(trackRowLines(shown), content.persistentID, option.rect);
    const QPalette& palette = option.palette;
    const QColor primary = toned(palette, Tone::primary);
    const QColor secondary = toned(palette, Tone::secondary);
    const QColor green = toned(palette, Tone::green);

    if (content.selectable)
        paintCheckbox(painter, option, l.checkbox, content.selected);

    // Current values.
    int y = l.current.top();
    drawLine(
        painter, m.medium, primary, QRect(l.current.left(), y, l.current.width(), m.bodyHeight), content.currentName);
    y += m.bodyHeight + ColumnSpacing;
    drawLine(painter, m.caption, secondary, QRect(l.current.left(), y, l.current.width(), m.captionHeight),
        content.currentArtist);
    y += m.captionHeight + ColumnSpacing;
    drawLine(painter, m.caption, secondary, QRect(l.current.left(), y, l.current.width(), m.captionHeight),
        content.currentAlbum);

    if (content.showsStatus) {
        if (content.status.symbol.isEmpty())
            paintDamageRepairBusyIndicator(painter, l.status, secondary);
        else
            paintDamageRepairSymbol(
                painter, l.status, content.status.symbol, statusColor(palette, content.status.tone));
        paintRegionButton(painter, option, l.region, content.regionEnabled);
    }

    if (content.showsProposal) {
        paintDamageRepairSymbol(painter, l.arrow, QStringLiteral("arrow.right"), green);
        const QRect& p = l.proposed;
        y = p.top();
        drawLine(painter, m.medium, green, QRect(p.left(), y, p.width(), m.bodyHeight), content.proposedName);
        y += m.bodyHeight + ColumnSpacing;
        for (const QString& text : {content.proposedArtist, content.proposedAlbum}) {
            drawLine(painter, m.caption, green, QRect(p.left(), y, p.width(), m.captionHeight), text);
            y += m.captionHeight + ColumnSpacing;
        }
        for (const ClassicalChangeLine& change : content.classicalChanges) {
            drawLine(painter, m.caption, secondary, QRect(p.left(), y, p.width(), m.captionHeight), change.label);
            y += m.captionHeight + ColumnSpacing;
            drawLine(painter, m.caption, green, QRect(p.left(), y, p.width(), m.captionHeight), change.change);
            y += m.captionHeight + ColumnSpacing;
        }
        if (content.composerLine)
            drawLine(painter, m.caption, green, QRect(p.left(), y, p.width(), m.captionHeight), *content.composerLine);
    }

    // Info line: sort album and duration; the sort album gives way.
    const QColor tertiary = toned(palette, Tone::tertiary);
    const int durationWidth = DamageRepairRowStyle::textWidth(m.caption2, content.durationText);
    const int sortWidth = std::min(DamageRepairRowStyle::textWidth(m.caption2, content.sortAlbumText),
        std::max(0, l.contentWidth - durationWidth - InfoSpacing));
    drawLine(painter, m.caption2, tertiary, QRect(l.contentLeft, l.infoY, sortWidth, m.caption2Height),
        content.sortAlbumText);
    drawLine(painter, m.caption2, tertiary,
        QRect(l.contentLeft + sortWidth + InfoSpacing, l.infoY, durationWidth, m.caption2Height), content.durationText);

    // A symbol and a one-line text; the issue line adds its count.
    const auto symbolLine
        = [&](int lineY, const QString& symbol, const QColor& color, const QString& text, const QString& trailing) {
              const int side = m.caption2Height;
              paintDamageRepairSymbol(painter, QRectF(l.contentLeft, lineY, side, side), symbol, color);
              const int textLeft = l.contentLeft + side + LineSpacing;
              const int trailingWidth = trailing.isEmpty() ? 0 : DamageRepairRowStyle::textWidth(m.caption2, trailing);
              const int room = std::max(
                  0, l.contentLeft + l.contentWidth - textLeft - (trailingWidth ? trailingWidth + LineSpacing : 0));
              const int textWidth = std::min(DamageRepairRowStyle::textWidth(m.caption2, text), room);
              drawLine(painter, m.caption2, color, QRect(textLeft, lineY, textWidth, side), text);
              if (trailingWidth) {
                  QColor faded = color;
                  faded.setAlphaF(0.9);
                  drawLine(painter, m.caption2, faded,
                      QRect(textLeft + textWidth + LineSpacing, lineY, trailingWidth, side), trailing);
              }
          };
    if (content.runtimeIssueText) {
        symbolLine(l.issueY, QStringLiteral("exclamationmark.bubble.fill"), toned(palette, Tone::orange),
            *content.runtimeIssueText, content.runtimeIssueCountText);
    }
    if (content.lookupNoteText)
        symbolLine(l.noteY, QStringLiteral("info.circle"), secondary, *content.lookupNoteText, {});
    if (content.snapshotText)
        symbolLine(l.snapshotY, QStringLiteral("arrow.uturn.backward.circle"), toned(palette, Tone::accent),
            *content.snapshotText, {});

    // Disclosure: an indicator and the label.
    const int side = m.captionHeight;
    const int centre = l.disclosure.center().y();
    paintDamageRepairSymbol(painter, QRectF(square(l.disclosure.left(), centre + 1, side)),
        shown.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), secondary);
    drawLine(painter, m.caption, primary,
        QRect(
            l.disclosure.left() + side + 4, l.disclosure.top(), l.disclosure.width() - side - 4, l.disclosure.height()),
        content.detailLabel);
}

void DamageRepairRowDelegate::paintHeader(
    QPainter& painter, const QStyleOptionViewItem& option, const AlbumHeaderContent& content) const
{
    const Metrics& m = metrics();
    const HeaderLayout l = headerLayout(content, option.rect);
    // Opaque enough that rows scrolling under a pinned header are hidden.
    QColor background = option.palette.color(QPalette::Base);
    background.setAlphaF(0.96);
    painter.fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(), l.height), background);
    if (content.showsCheckbox)
        paintCheckbox(painter, option, l.checkbox, content.checked);
    const QColor primary = toned(option.palette, Tone::primary);
    paintDamageRepairSymbol(painter, l.disc, QStringLiteral("opticaldisc"), primary);
    drawLine(painter, m.captionSemibold, primary, l.title, content.title);
    drawLine(painter, m.caption2, toned(option.palette, Tone::secondary), l.count, content.countText);
    if (content.showsRegionButton)
        paintRegionButton(painter, option, l.region, content.regionEnabled);
}

QRect DamageRepairRowDelegate::partRect(const QModelIndex& index, const QRect& rect, Part part) const
{
    const Row row = rowAt(index);
    if (!row || part == Part::none)
        return {};
    if (row.header) {
        const AlbumHeaderContent content = m_sheet.albumHeaderContent(*row.group);
        const HeaderLayout l = headerLayout(content, rect);
        switch (part) {
        case Part::checkbox:
            return l.checkbox;
        case Part::regionButton:
            return l.region;
        default:
            return {};
        }
    }
    const QString& pid = row.candidate->persistentID;
    const TrackLayout l = trackLayout(trackRowLines(*row.candidate, m_sheet.mode() == DamageRepairMode::repair,
                                          m_sheet.expandedMetadataIDs().contains(pid)),
        pid, rect);
    switch (part) {
    case Part::checkbox:
        return m_sheet.builtPresentation().isSelectableID(pid) ? l.checkbox : QRect();
    case Part::status:
        return l.status;
    case Part::regionButton:
        return l.region;
    case Part::disclosure:
        return l.disclosure;
    case Part::none:
        break;
    }
    return {};
}

DamageRepairRowDelegate::Part DamageRepairRowDelegate::partAt(
    const QModelIndex& index, const QRect& rect, const QPoint& point) const
{
    for (Part part : {Part::checkbox, Part::status, Part::regionButton, Part::disclosure}) {
        if (partRect(index, rect, part).contains(point))
            return part;
    }
    return Part::none;
}

QRect DamageRepairRowDelegate::detailRect(const QModelIndex& index, const QRect& rect) const
{
    const Row row = rowAt(index);
    if (!row || row.header || !m_sheet.expandedMetadataIDs().contains(row.candidate->persistentID))
        return {};
    const QString& pid = row.candidate->persistentID;
    return trackLayout(trackRowLines(*row.candidate, m_sheet.mode() == DamageRepairMode::repair, true), pid, rect)
        .detail;
}

void DamageRepairRowDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect detail = detailRect(index, option.rect);
    editor->setGeometry(detail);
    editor->setVisible(!detail.isEmpty());
}

bool DamageRepairRowDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint point = mouse->position().toPoint();
    const Part part = partAt(index, option.rect, point);
    if (part == Part::none || part == Part::status) {
        m_pressedPart = Part::none;
        return false;
    }
    if (type != QEvent::MouseButtonRelease) {
        m_pressedIndex = index;
        m_pressedPart = part;
        return true;
    }
    const bool samePart = m_pressedIndex == index && m_pressedPart == part;
    m_pressedPart = Part::none;
    m_pressedIndex = QPersistentModelIndex();
    if (!samePart)
        return true;
    const Row row = rowAt(index);
    if (!row)
        return true;
    const QRect globalRect
        = partRect(index, option.rect, part).translated((mouse->globalPosition() - mouse->position()).toPoint());
    if (part == Part::regionButton) {
        if (const std::optional<RegionPickerTarget> target = regionTarget(index)) {
            emit regionButtonPressed(*target, globalRect);
            m_sheet.openRegionPicker(*target);
        }
        return true;
    }
    if (row.header) {
        const AlbumHeaderContent content = m_sheet.albumHeaderContent(*row.group);
        if (part == Part::checkbox && content.showsCheckbox)
            m_sheet.setSelection(!content.checked, content.visibleSelectableIDs);
        return true;
    }
    const QString pid = row.candidate->persistentID;
    const TrackRowContent content = m_sheet.trackRowContent(*row.candidate);
    if (part == Part::checkbox && content.selectable) {
        m_sheet.setTrackSelection(!content.selected, {pid});
    } else if (part == Part::disclosure) {
        m_sheet.toggleMetadataDetail(pid);
        emit detailToggled(pid);
    }
    return true;
}

std::optional<RegionPickerTarget> DamageRepairRowDelegate::regionTarget(const QModelIndex& index) const
{
    const Row row = rowAt(index);
    if (!row)
        return std::nullopt;
    if (row.header) {
        const AlbumHeaderContent content = m_sheet.albumHeaderContent(*row.group);
        if (!content.showsRegionButton || !content.regionEnabled)
            return std::nullopt;
        return RegionPickerTarget{RegionPickerTarget::Kind::album, content.key};
    }
    const TrackRowContent content = m_sheet.trackRowContent(*row.candidate);
    if (!content.showsStatus || !content.regionEnabled)
        return std::nullopt;
    return RegionPickerTarget{RegionPickerTarget::Kind::track, row.candidate->persistentID};
}

QString DamageRepairRowDelegate::helpText(const QModelIndex& index, const QRect& rect, const QPoint& point) const
{
    const Row row = rowAt(index);
    const Part part = partAt(index, rect, point);
    if (!row || part == Part::none)
        return {};
    if (row.header) {
        const AlbumHeaderContent content = m_sheet.albumHeaderContent(*row.group);
        if (part == Part::regionButton)
            return content.regionAccessibleName;
        if (part == Part::checkbox)
            return content.checkboxAccessibleName;
        return {};
    }
    const TrackRowContent content = m_sheet.trackRowContent(*row.candidate);
    switch (part) {
    case Part::checkbox:
        return content.checkboxAccessibleName;
    case Part::status:
        return content.statusHelp;
    case Part::regionButton:
        return content.regionAccessibleName;
    case Part::disclosure:
        return content.detailAccessibleName;
    case Part::none:
        break;
    }
    return {};
}

bool DamageRepairRowDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    const QString text = helpText(index, option.rect, event->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view);
    return true;
}

} // namespace sorvi
