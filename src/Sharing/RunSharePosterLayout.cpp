#include "Sharing/RunSharePosterLayout.h"

#include <algorithm>
#include <array>

namespace sorvi {

namespace {

constexpr qreal Inset = 34;
constexpr qreal HeaderHeight = 32;
constexpr qreal HeaderSpace = 30;
constexpr qreal HeadlineHeight = 88;
constexpr qreal CountHeight = 112;
constexpr qreal ResultHeight = 36;
constexpr qreal ExamplesSpace = 18;
constexpr qreal ExamplesHeight = 188;
constexpr qreal MinimumFlexibleSpace = 8;
constexpr qreal RuleSpace = 12;
constexpr qreal FooterSpacing = 20;
constexpr qreal BottomSpace = 10;
constexpr qreal QRCircle = 108;
constexpr qreal QRPadding = 24;
constexpr qreal QRCaptionSpacing = 4;
constexpr qreal CardPadding = 16;
constexpr qreal Thumbnail = 88;
constexpr qreal CardSpacing = 14;
constexpr qreal PlaceholderHeight = 150;
constexpr std::array<qreal, 3> CardOpacity{1.0, 0.36, 0.14};

PosterCardFrame cardFrame(int position, const QRectF& area)
{
    PosterCardFrame card;
    card.position = position;
    const qreal height = CardPadding * 2 + Thumbnail;
    card.frame = QRectF(area.left() + 4 * position, area.top() + 25 * position, area.width(), height);
    card.rotation = -1.5 * position;
    card.opacity = CardOpacity[std::size_t(position)];
    const QPointF content = card.frame.topLeft() + QPointF(CardPadding, CardPadding);
    card.thumbnail = QRectF(content, QSizeF(Thumbnail, Thumbnail));
    const qreal textLeft = content.x() + Thumbnail + CardSpacing;
    const qreal textWidth = card.frame.right() - CardPadding - textLeft;
    // Label 12, before 16, after 36, album 12, 4 apart: exactly the
    // thumbnail's height, so the column needs no centring.
    card.labelRow = QRectF(textLeft, content.y(), textWidth, 12);
    card.before = QRectF(textLeft, card.labelRow.bottom() + 4, textWidth, 16);
    card.after = QRectF(textLeft, card.before.bottom() + 4, textWidth, 36);
    card.album = QRectF(textLeft, card.after.bottom() + 4, textWidth, 12);
    return card;
}

} // namespace

RunSharePosterLayout layoutRunSharePoster(const RunSharePosterLayoutInput& input)
{
    RunSharePosterLayout layout;
    layout.page = QRectF(QPointF(0, 0), RunSharePosterLayout::PageSize);
    const QRectF inner = layout.page.adjusted(Inset, Inset, -Inset, -Inset);

    const qreal qrBlockHeight = (input.hasQRImage ? QRCircle + QRCaptionSpacing : 0) + input.scanCaptionHeight;
    const qreal footerHeight = std::max(input.footerTextHeight, qrBlockHeight);
    const qreal fixedHeight = HeaderHeight + HeaderSpace + HeadlineHeight + CountHeight + ResultHeight + ExamplesSpace
        + ExamplesHeight + 1 + RuleSpace + footerHeight + BottomSpace + input.bottomLineHeight;
    // The column is a stack: when its rows need more than the inset page
    // gives, it stays centred and spills past the inset evenly.
    const qreal needed = fixedHeight + MinimumFlexibleSpace;
    const qreal overflow = std::max<qreal>(0, needed - inner.height());
    layout.column = QRectF(inner.left(), inner.top() - overflow / 2, inner.width(), inner.height() + overflow);
    const qreal left = layout.column.left();
    const qreal width = layout.column.width();
    const qreal top = layout.column.top();

    layout.glowCentre = layout.page.center() + QPointF(235, -140);
    layout.glowDiameter = 440;
    layout.motifCentre = layout.page.center() + QPointF(185, -50);

    layout.header = QRectF(left, top, width, HeaderHeight);
    layout.icon = QRectF(left, top, HeaderHeight, HeaderHeight);
    layout.wordmark = QRectF(layout.header.right() - 116, top + (HeaderHeight - 22) / 2, 116, 22);
    layout.headline = QRectF(left, layout.header.bottom() + HeaderSpace, width, HeadlineHeight);
    layout.countRow = QRectF(left, layout.headline.bottom(), width, CountHeight);
    layout.resultLine = QRectF(left, layout.countRow.bottom(), width, ResultHeight);
    layout.examplesArea = QRectF(left, layout.resultLine.bottom() + ExamplesSpace, width, ExamplesHeight);

    const int cards = std::clamp(input.cardCount, 0, 3);
    for (int position = cards - 1; position >= 0; --position)
        layout.cards.append(cardFrame(position, layout.examplesArea));
    if (cards == 0)
        layout.placeholder = QRectF(layout.examplesArea.topLeft(), QSizeF(width, PlaceholderHeight));

    layout.bottomLine = QRectF(left, layout.column.bottom() - input.bottomLineHeight, width, input.bottomLineHeight);
    layout.footer = QRectF(left, layout.bottomLine.top() - BottomSpace - footerHeight, width, footerHeight);
    layout.rule = QRectF(left, layout.footer.top() - RuleSpace - 1, width, 1);

    const qreal qrBlockWidth = QRCircle;
    layout.qrBlock = QRectF(layout.footer.right() - qrBlockWidth,
        layout.footer.top() + (footerHeight - qrBlockHeight) / 2, qrBlockWidth, qrBlockHeight);
    if (input.hasQRImage) {
        layout.qrCircle = QRectF(layout.qrBlock.topLeft(), QSizeF(QRCircle, QRCircle));
        layout.qrImage = layout.qrCircle.adjusted(QRPadding, QRPadding, -QRPadding, -QRPadding);
        layout.scanCaption = QRectF(
            layout.qrBlock.left(), layout.qrCircle.bottom() + QRCaptionSpacing, qrBlockWidth, input.scanCaptionHeight);
    } else {
        layout.scanCaption = layout.qrBlock;
    }
    layout.footerText = QRectF(left, layout.footer.top() + (footerHeight - input.footerTextHeight) / 2,
        width - FooterSpacing - qrBlockWidth, input.footerTextHeight);
    return layout;
}

} // namespace sorvi
