#include "Sharing/PosterText.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace sorvi {

namespace {

// Line pitch and first baseline as fractions of the size: tighter than the
// fonts' own spacing, which would not let two lines fit the frames the
// poster gives them, and roomy enough for Thai marks and descenders.
constexpr qreal LineHeightFactor = 1.25;
constexpr qreal BaselineFactor = 0.96;

QString cjkRegion(const QString& language)
{
    if (language == QLatin1String("zh-Hans"))
        return QStringLiteral("SC");
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral("TC");
    if (language == QLatin1String("ko"))
        return QStringLiteral("KR");
    return QStringLiteral("JP");
}

qreal pointsToDeviceFactor(QPaintDevice* device)
{
    const int dpi = device ? device->logicalDpiY() : 72;
    return dpi > 0 ? 72.0 / dpi : 1.0;
}

QFont sized(const QFont& font, qreal size, qreal tracking, QPaintDevice* device)
{
    QFont result = font;
    result.setPointSizeF(size * pointsToDeviceFactor(device));
    result.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return result;
}

struct Lines
{
    QStringList texts;
    QList<qreal> widths;
    qreal widest = 0;
};

Lines layOut(const QString& text, const QFont& font, qreal width, bool wrap, QPaintDevice* device)
{
    Lines lines;
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap ? width : 1e6);
        lines.texts.append(text.mid(line.textStart(), line.textLength()));
        lines.widths.append(line.naturalTextWidth());
        lines.widest = std::max(lines.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (lines.texts.isEmpty()) {
        lines.texts.append(QString());
        lines.widths.append(0);
    }
    return lines;
}

int allowedLines(const TextFit& fit, qreal lineHeight)
{
    int byHeight = std::isfinite(fit.height) ? int(std::floor((fit.height + 0.01) / lineHeight)) : 1 << 20;
    byHeight = std::max(byHeight, 1);
    return fit.maxLines > 0 ? std::min(fit.maxLines, byHeight) : byHeight;
}

bool fits(const Lines& lines, const TextFit& fit, int maxLines)
{
    return lines.texts.size() <= maxLines && lines.widest <= fit.width + 0.01;
}

QList<int> graphemeBoundaries(const QString& text)
{
    QList<int> positions;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        positions.append(int(at));
    return positions;
}

// The text with all but keep graphemes replaced by one ellipsis, at the
// place the mode names. Over several lines a middle cut keeps whole words
// where the text has spaces, so no word is split across the wrap.
QString shortened(const QString& text, const QList<int>& bounds, int keep, Qt::TextElideMode mode, bool wholeWords)
{
    const int count = int(bounds.size()) - 1;
    const QChar ellipsis(0x2026);
    if (mode == Qt::ElideMiddle) {
        const int headCount = (keep + 1) / 2;
        QString head = text.left(bounds[headCount]);
        QString tail = text.mid(bounds[count - (keep - headCount)]);
        if (wholeWords) {
            if (const qsizetype space = head.lastIndexOf(QLatin1Char(' '));
                space > 0 && !text.at(head.size()).isSpace())
                head.truncate(space);
            const qsizetype tailStart = text.size() - tail.size();
            if (const qsizetype space = tail.indexOf(QLatin1Char(' '));
                space >= 0 && tailStart > 0 && !text.at(tailStart - 1).isSpace())
                tail.remove(0, space + 1);
        }
        return head.trimmed() + ellipsis + tail.trimmed();
    }
    if (mode == Qt::ElideLeft)
        return ellipsis + text.mid(bounds[count - keep]).trimmed();
    return text.left(bounds[keep]).trimmed() + ellipsis;
}

} // namespace

qreal FittedText::width() const
{
    qreal widest = 0;
    for (qreal w : lineWidths)
        widest = std::max(widest, w);
    return widest;
}

qreal FittedText::baseline() const { return size * BaselineFactor; }

QFont posterFont(qreal size, QFont::Weight weight, const QString& language, QPaintDevice* device, qreal tracking,
    bool serif, bool monospaced)
{
    const QString region = cjkRegion(language);
    QStringList families;
    if (monospaced)
        families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK ") + region};
    else if (serif)
        families = {QStringLiteral("Noto Serif"), QStringLiteral("Noto Serif CJK ") + region,
            QStringLiteral("Noto Serif Thai")};
    else
        families = {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK ") + region};
    families << QStringLiteral("Noto Sans Thai") << QStringLiteral("Noto Sans CJK JP") << QStringLiteral("DejaVu Sans");
    QFont font;
    font.setFamilies(families);
    font.setWeight(weight);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return sized(font, size, tracking, device);
}

FittedText fitText(
    const QString& text, const QFont& font, qreal size, qreal tracking, const TextFit& fit, QPaintDevice* device)
{
    const bool wrap = fit.maxLines != 1;
    auto attempt = [&](qreal scale, FittedText& out) {
        out.size = size * scale;
        out.font = sized(font, out.size, tracking * scale, device);
        out.lineHeight = out.size * LineHeightFactor;
        const Lines lines = layOut(text, out.font, fit.width, wrap, device);
        out.lines = lines.texts;
        out.lineWidths = lines.widths;
        out.shrunk = scale < 1;
        return fits(lines, fit, allowedLines(fit, out.lineHeight));
    };

    FittedText result;
    if (attempt(1, result))
        return result;
    if (fit.minScale < 1) {
        FittedText smallest;
        if (attempt(fit.minScale, smallest)) {
            // The largest size that fits, to a hundredth of the size.
            qreal low = fit.minScale;
            qreal high = 1;
            result = smallest;
            while (high - low > 0.01) {
                const qreal middle = (low + high) / 2;
                FittedText candidate;
                if (attempt(middle, candidate)) {
                    low = middle;
                    result = candidate;
                } else {
                    high = middle;
                }
            }
            return result;
        }
        result = smallest;
    }

    // Even the smallest size is too large: shorten the text, keeping as many
    // graphemes as still fit.
    const QList<int> bounds = graphemeBoundaries(text);
    const int count = int(bounds.size()) - 1;
    const int maxLines = allowedLines(fit, result.lineHeight);
    int low = 0;
    int high = count - 1;
    Lines best = layOut(shortened(text, bounds, 0, fit.elide, wrap), result.font, fit.width, wrap, device);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        const Lines lines
            = layOut(shortened(text, bounds, middle, fit.elide, wrap), result.font, fit.width, wrap, device);
        if (fits(lines, fit, maxLines)) {
            low = middle;
            best = lines;
        } else {
            high = middle - 1;
        }
    }
    result.lines = best.texts;
    result.lineWidths = best.widths;
    result.elided = true;
    return result;
}

void drawFittedText(QPainter& painter, const FittedText& text, QPointF topLeft, const QColor& colour, qreal width,
    Qt::Alignment alignment)
{
    painter.save();
    painter.setFont(text.font);
    painter.setPen(colour);
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        qreal x = topLeft.x();
        if (alignment & Qt::AlignHCenter)
            x += (width - text.lineWidths[i]) / 2;
        else if (alignment & Qt::AlignRight)
            x += width - text.lineWidths[i];
        painter.drawText(QPointF(x, topLeft.y() + text.baseline() + i * text.lineHeight), text.lines[i]);
    }
    painter.restore();
}

} // namespace sorvi
