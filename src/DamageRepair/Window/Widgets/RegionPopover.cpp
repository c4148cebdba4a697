#include "DamageRepair/Window/Widgets/RegionPopover.h"

#include "Common/Widgets/ButtonStyles.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/Widgets/DamageRepairRowStyle.h"
#include "DamageRepair/Window/Widgets/DamageRepairSymbols.h"

#include <QEnterEvent>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace sorvi {
namespace {

constexpr int HorizontalPadding = 10;
constexpr int VerticalPadding = 6;
constexpr int MinimumSpacer = 12;
// The gap between the popup and its button, where an arrow would point.
constexpr int AnchorGap = 6;

} // namespace

RegionChoiceRow::RegionChoiceRow(LookupRegion region, bool current, QWidget* parent)
    : QAbstractButton(parent)
    , m_region(region)
    , m_current(current)
{
    setText(regionTitle(region));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize RegionChoiceRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int mark = metrics.height();
    return {HorizontalPadding * 2 + metrics.horizontalAdvance(text()) + MinimumSpacer + mark,
        VerticalPadding * 2 + metrics.height()};
}

bool RegionChoiceRow::hasHeightForWidth() const { return true; }

// A title too long for the popup's width wraps instead of losing its end.
int RegionChoiceRow::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const int textWidth = std::max(1, width - HorizontalPadding * 2 - MinimumSpacer - metrics.height());
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, this->text());
    return VerticalPadding * 2 + std::max(metrics.height(), text.height());
}

void RegionChoiceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        QColor fill = DamageRepairRowStyle::color(palette(), DamageRepairRowStyle::Tone::accent);
        fill.setAlphaF(isDown() ? 0.22 : 0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    const QRect inner = rect().adjusted(HorizontalPadding, VerticalPadding, -HorizontalPadding, -VerticalPadding);
    const int mark = fontMetrics().height();
    const QRect textRect = inner.adjusted(0, 0, -(MinimumSpacer + mark), 0);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (m_current) {
        paintDamageRepairSymbol(painter, QRectF(inner.right() - mark + 1, inner.center().y() - mark / 2.0, mark, mark),
            QStringLiteral("checkmark"), DamageRepairRowStyle::color(palette(), DamageRepairRowStyle::Tone::accent));
    }
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()), 5);
}

void RegionChoiceRow::keyPressEvent(QKeyEvent* event)
{
    // The arrows walk the rows as Tab does; Return chooses as Space does.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void RegionChoiceRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RegionChoiceRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

RegionPopover::RegionPopover(DamageRepairSheet& sheet, const RegionPickerTarget& target, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_sheet(&sheet)
    , m_target(target)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(Width, Height);
    const QHash<QString, LookupRegion>& overrides = target.kind == RegionPickerTarget::Kind::track
        ? sheet.rowLookupRegionOverride()
        : sheet.albumLookupRegionOverride();
    m_current = overrides.value(target.text, LookupRegion::followSettings);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the focus, and one scrolls into view as it does.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(2);
    for (LookupRegion region : sheet.regionPickerOptions()) {
        auto* row = new RegionChoiceRow(region, region == m_current, list);
        connect(row, &QAbstractButton::clicked, this, [this, region] { choose(region); });
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch();
    m_scroll->setWidget(list);
    outer->addWidget(m_scroll);
}

void RegionPopover::openBeside(const QRect& anchor)
{
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect available
        = screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(2000, 2000), QSize(4000, 4000));
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    const int leading = leftToRight ? anchor.left() - AnchorGap - Width : anchor.right() + 1 + AnchorGap;
    const int trailing = leftToRight ? anchor.right() + 1 + AnchorGap : anchor.left() - AnchorGap - Width;
    int x = leading;
    if (x < available.left() || x + Width > available.right() + 1)
        x = trailing;
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - Width));
    const int y = std::clamp(
        anchor.center().y() - Height / 2, available.top(), std::max(available.top(), available.bottom() + 1 - Height));
    move(x, y);
    show();
    if (!m_rows.isEmpty())
        m_rows.first()->setFocus(Qt::PopupFocusReason);
}

void RegionPopover::choose(LookupRegion region)
{
    if (!m_sheet)
        return;
    QPointer<DamageRepairSheet> sheet = m_sheet;
    const RegionPickerTarget target = m_target;
    // Choosing clears the open picker first, which closes this popup.
    m_sheet->chooseRegion(region, [sheet, target](LookupRegion chosen) {
        if (!sheet)
            return;
        if (target.kind == RegionPickerTarget::Kind::track)
            sheet->chooseTrackRegion(chosen, target.text);
        else
            sheet->chooseAlbumRegion(chosen, target.text);
    });
    if (isVisible())
        close();
}

void RegionPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // A click outside or Escape: the picker is dismissed while it still names this target.
    if (m_sheet)
        m_sheet->dismissRegionPicker(m_target);
    emit closed();
}

} // namespace sorvi
