#include "Sharing/RunSharePoster.h"

#include "Common/Localization.h"
#include "Sharing/PosterText.h"
#include "Sharing/ShareDrawing.h"
#include "Sharing/ShareTexts.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace sorvi {

namespace {

// An image drawn in one colour through its alpha, as template images are.
QImage tintedTemplate(const QImage& image, const QColor& colour)
{
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    return tinted;
}

QRectF aspectFit(const QSizeF& image, const QRectF& frame)
{
    const QSizeF size = image.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QString resultKey(const RunShareReport& report)
{
    if (!report.applied)
        return QStringLiteral("preview_result");
    if (report.historical)
        return report.changedTrackCount > 0 ? QStringLiteral("history_result") : QStringLiteral("history_zero");
    return report.changedTrackCount > 0 ? QStringLiteral("result") : QStringLiteral("zero");
}

class PosterPainter
{
public:
    PosterPainter(QPainter& painter, const RunSharePoster& poster)
        : m_painter(painter)
        , m_poster(poster)
        , m_device(painter.device())
    { }

    PosterDrawing paint();

private:
    QString text(const QString& key) const { return localizedShareString(key, m_poster.language); }
    QString fixed(const QString& text) const
    {
        return localizedStringWithDefault(text, std::nullopt, text, m_poster.language);
    }
    FittedText fit(const QString& text, qreal size, QFont::Weight weight, const TextFit& fit, qreal tracking = 0,
        bool serif = false, bool monospaced = false) const
    {
        const QFont font = posterFont(size, weight, m_poster.language, m_device, tracking, serif, monospaced);
        return fitText(text, font, size, tracking, fit, m_device);
    }
    void draw(const QString& role, const FittedText& fitted, const QRectF& frame, QPointF topLeft, const QColor& colour,
        Qt::Alignment alignment = Qt::AlignLeft)
    {
        if (!m_poster.placeholder)
            drawFittedText(m_painter, fitted, topLeft, colour, frame.width(), alignment);
        const QFontMetricsF metrics(fitted.font, m_device);
        QRectF ink;
        qreal left = frame.right();
        for (qsizetype i = 0; i < fitted.lines.size(); ++i) {
            qreal x = topLeft.x();
            if (alignment & Qt::AlignHCenter)
                x += (frame.width() - fitted.lineWidths[i]) / 2;
            else if (alignment & Qt::AlignRight)
                x += frame.width() - fitted.lineWidths[i];
            // A placeholder has a rounded bar where the line would stand.
            if (m_poster.placeholder)
                fillShape(QRectF(
                    x, topLeft.y() + (i + 0.2) * fitted.lineHeight, fitted.lineWidths[i], fitted.lineHeight * 0.6));
            left = std::min(left, x);
            const QPointF origin(x, topLeft.y() + fitted.baseline() + i * fitted.lineHeight);
            ink |= metrics.tightBoundingRect(fitted.lines[i]).translated(origin);
        }
        m_drawing.texts.append({role, fitted.lines.join(QLatin1Char('\n')), frame,
            QRectF(left, topLeft.y(), fitted.width(), fitted.height()), ink, fitted.size, fitted.elided});
    }

    void fillShape(const QRectF& area)
    {
        const qreal radius = std::min(area.height() / 2, 8.0);
        QPainterPath shape;
        shape.addRoundedRect(area, radius, radius);
        m_painter.fillPath(shape, withOpacity(m_poster.ink, 0.10));
    }

    void paintBackdrop();
    void paintHeader();
    void paintCount();
    void paintCard(const PosterCardFrame& frame, const ShareRestorationExample& example);
    void paintThumbnail(const QRectF& frame, const ShareRestorationExample& example);
    void paintPlaceholder();
    void paintFooter(
        const FittedText& intro, const FittedText& features, const FittedText& link, const FittedText& scan);
    void paintBottomLine(const FittedText& footer, const FittedText& date);

    QPainter& m_painter;
    const RunSharePoster& m_poster;
    QPaintDevice* m_device;
    PosterDrawing m_drawing;
};

PosterDrawing PosterPainter::paint()
{
    const RunShareReport& report = m_poster.report;
    const bool showCards = m_poster.showExamples && !report.examples.isEmpty();
    const qsizetype cardCount = showCards ? std::min<qsizetype>(3, report.examples.size()) : 0;

    // The footer's texts decide its height, so they are measured first.
    const qreal footerWidth = 472 - 20 - 108;
    const FittedText intro = fit(text(QStringLiteral("intro")), 14, QFont::DemiBold, {footerWidth, INFINITY, 0});
    const FittedText features = fit(text(QStringLiteral("features")), 11, QFont::Normal, {footerWidth, INFINITY, 0});
    const QString linkText = productWebAddress().toString() + QStringLiteral(" \u2197");
    const FittedText link = fit(linkText, 14, QFont::Bold, {footerWidth}, 0, false, true);
    const FittedText scan = fit(text(QStringLiteral("scan")), 9, QFont::Medium, {108, INFINITY, 2});
    const FittedText dateText = fit(shareDateText(m_poster.report.completedAt), 8, QFont::Normal, {472});
    const FittedText footerLine
        = fit(text(report.historical ? QStringLiteral("history_footer") : QStringLiteral("footer")), 8, QFont::Normal,
            {472 - 8 - dateText.width()});

    RunSharePosterLayoutInput input;
    input.cardCount = int(cardCount);
    input.footerTextHeight = intro.height() + 8 + features.height() + 8 + link.height();
    input.scanCaptionHeight = scan.height();
    input.hasQRImage = posterQRCodeImage().has_value();
    input.bottomLineHeight = std::max(footerLine.height(), dateText.height());
    m_drawing.layout = layoutRunSharePoster(input);
    const RunSharePosterLayout& layout = m_drawing.layout;

    m_painter.save();
    m_painter.setClipRect(layout.page);
    m_painter.setRenderHint(QPainter::Antialiasing);
    m_painter.setRenderHint(QPainter::TextAntialiasing);
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform);

    paintBackdrop();
    paintHeader();

    const FittedText headline = fit(text(QStringLiteral("headline")), 34, QFont::DemiBold,
        {layout.headline.width(), layout.headline.height(), 2, 0.7}, -0.6);
    draw(QStringLiteral("headline"), headline, layout.headline, layout.headline.topLeft(), m_poster.ink);

    paintCount();

    const FittedText result = fit(localizedSharePlural(resultKey(report), report.changedTrackCount, m_poster.language),
        14, QFont::Medium, {layout.resultLine.width(), layout.resultLine.height(), 2});
    draw(QStringLiteral("result"), result, layout.resultLine, layout.resultLine.topLeft(),
        withOpacity(m_poster.ink, 0.7));

    if (showCards) {
        for (const PosterCardFrame& card : layout.cards)
            paintCard(card, report.examples[card.position]);
    } else {
        paintPlaceholder();
    }

    m_painter.fillRect(layout.rule, withOpacity(m_poster.ink, 0.15));
    paintFooter(intro, features, link, scan);
    paintBottomLine(footerLine, dateText);
    m_painter.restore();
    return m_drawing;
}

void PosterPainter::paintBackdrop()
{
    const RunSharePosterLayout& layout = m_drawing.layout;
    m_painter.fillRect(layout.page, posterPaperColor());

    QPainterPath glow;
    const qreal r = layout.glowDiameter / 2;
    glow.addEllipse(layout.glowCentre, r, r);
    drawBlurredPath(m_painter, glow, QColor::fromRgbF(1.0f, 0.65f, 0.73f, 0.35f), 65);

    if (const auto motif = shareImage(QStringLiteral("AppleMusicBackground"))) {
        m_painter.save();
        m_painter.translate(layout.motifCentre);
        m_painter.rotate(-23);
        const QRectF frame = aspectFit(motif->size(), QRectF(-180, -180, 360, 360));
        m_painter.drawImage(frame, tintedTemplate(*motif, withOpacity(m_poster.accent, 0.045)));
        m_painter.restore();
    }
}

void PosterPainter::paintHeader()
{
    const RunSharePosterLayout& layout = m_drawing.layout;
    qreal x = layout.header.left();
    if (const auto icon = shareImage(QStringLiteral("SorviPosterIcon"))) {
        if (m_poster.placeholder)
            fillShape(aspectFit(icon->size(), layout.icon));
        else
            m_painter.drawImage(aspectFit(icon->size(), layout.icon), *icon);
        x = layout.icon.right() + 8;
    }
    qreal wordmarkLeft = layout.wordmark.left();
    if (const auto wordmark = shareImage(QStringLiteral("AppleMusicWordmark"))) {
        if (m_poster.placeholder)
            fillShape(aspectFit(wordmark->size(), layout.wordmark));
        else
            m_painter.drawImage(aspectFit(wordmark->size(), layout.wordmark), tintedTemplate(*wordmark, m_poster.ink));
    } else {
        const FittedText name
            = fit(fixed(QStringLiteral("Apple Music")), 18, QFont::DemiBold, {layout.header.width() / 2});
        const QRectF frame(
            layout.header.right() - name.width(), layout.header.top(), name.width(), layout.header.height());
        wordmarkLeft = frame.left();
        draw(QStringLiteral("wordmark"), name, frame, QPointF(frame.left(), frame.center().y() - name.height() / 2),
            m_poster.ink);
    }
    const FittedText brand = fit(fixed(QStringLiteral("Sorvi")), 24, QFont::Bold, {wordmarkLeft - 8 - x});
    const QRectF frame(x, layout.header.top(), wordmarkLeft - 8 - x, layout.header.height());
    draw(QStringLiteral("brand"), brand, frame, QPointF(x, frame.center().y() - brand.height() / 2), m_poster.ink);
}

void PosterPainter::paintCount()
{
    const RunSharePosterLayout& layout = m_drawing.layout;
    const QRectF row = layout.countRow;
    const FittedText unit
        = fit(localizedSharePlural(QStringLiteral("tracks"), m_poster.report.changedTrackCount, m_poster.language), 17,
            QFont::DemiBold, {row.width() / 2});
    const QString number = QLocale(m_poster.language).toString(m_poster.report.changedTrackCount);
    const FittedText count = fit(number, 104, QFont::Bold, {row.width() - 14 - unit.width(), row.height(), 1, 0.4}, -4);
    // The two share their baseline; the pair is centred in the row.
    const qreal above = std::max(count.baseline(), unit.baseline());
    const qreal below = std::max(count.lineHeight - count.baseline(), unit.lineHeight - unit.baseline());
    const qreal baseline = row.top() + (row.height() - above - below) / 2 + above;
    draw(QStringLiteral("count"), count, row, QPointF(row.left(), baseline - count.baseline()), m_poster.ink);
    const QRectF unitFrame(row.left() + count.width() + 14, row.top(), unit.width(), row.height());
    draw(
        QStringLiteral("tracks"), unit, unitFrame, QPointF(unitFrame.left(), baseline - unit.baseline()), m_poster.ink);
}

void PosterPainter::paintCard(const PosterCardFrame& card, const ShareRestorationExample& example)
{
    m_drawing.cardIDs.append(example.id);
    m_painter.save();
    m_painter.translate(card.frame.center());
    m_painter.rotate(card.rotation);
    m_painter.translate(-card.frame.center());

    QPainterPath shape;
    shape.addRoundedRect(card.frame, 18, 18);
    m_painter.fillPath(shape, posterPaperColor());
    m_painter.setOpacity(card.opacity);
    drawBlurredPath(m_painter, shape, withOpacity(m_poster.accent, 0.06), 12, QPointF(0, 4));
    m_painter.fillPath(shape, Qt::white);
    QPainterPath border;
    border.addRoundedRect(card.frame.adjusted(0.375, 0.375, -0.375, -0.375), 17.625, 17.625);
    m_painter.strokePath(border, QPen(withOpacity(m_poster.ink, 0.07), 0.75));

    paintThumbnail(card.thumbnail, example);

    const QString prefix = QStringLiteral("card%1.").arg(card.position);
    const FittedText field = fit(text(QStringLiteral("field_") + example.field), 9, QFont::DemiBold,
        {card.labelRow.width() / 2, card.labelRow.height()});
    const FittedText label = fit(text(QStringLiteral("example")), 9, QFont::DemiBold,
        {card.labelRow.width() - 8 - field.width(), card.labelRow.height()});
    draw(prefix + QStringLiteral("label"), label, card.labelRow, card.labelRow.topLeft(), m_poster.ink);
    draw(prefix + QStringLiteral("field"), field, card.labelRow, card.labelRow.topLeft(), m_poster.ink, Qt::AlignRight);

    QFont struck = posterFont(12, QFont::Normal, m_poster.language, m_device);
    struck.setStrikeOut(true);
    const FittedText before = fitText(
        example.before, struck, 12, 0, {card.before.width(), card.before.height(), 1, 1, Qt::ElideMiddle}, m_device);
    draw(prefix + QStringLiteral("before"), before, card.before, card.before.topLeft(), withOpacity(m_poster.ink, 0.5));

    const FittedText arrow = fit(fixed(QStringLiteral("\u21b3")), 16, QFont::Normal, {card.after.width()});
    const QRectF afterFrame(card.after.left() + arrow.width() + 8, card.after.top(),
        card.after.width() - arrow.width() - 8, card.after.height());
    const FittedText after
        = fit(example.after, 16, QFont::DemiBold, {afterFrame.width(), afterFrame.height(), 2, 0.85, Qt::ElideMiddle});
    // The arrow sits on the value's first baseline.
    const qreal baseline = card.after.top() + after.baseline();
    draw(prefix + QStringLiteral("arrow"), arrow,
        QRectF(card.after.topLeft(), QSizeF(arrow.width(), card.after.height())),
        QPointF(card.after.left(), baseline - arrow.baseline()), m_poster.accent);
    draw(prefix + QStringLiteral("after"), after, afterFrame, afterFrame.topLeft(), m_poster.ink);

    const FittedText album
        = fit(example.album, 9, QFont::Normal, {card.album.width(), card.album.height(), 1, 1, Qt::ElideMiddle});
    draw(prefix + QStringLiteral("album"), album, card.album, card.album.topLeft(), withOpacity(m_poster.ink, 0.5));
    m_painter.restore();
}

void PosterPainter::paintThumbnail(const QRectF& frame, const ShareRestorationExample& example)
{
    m_painter.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, 10, 10);
    m_painter.setClipPath(clip, Qt::IntersectClip);
    m_painter.fillRect(frame, withOpacity(m_poster.accent, 0.08));
    const auto image = m_poster.artwork.constFind(example.id);
    if (m_poster.placeholder) {
        // The square alone.
    } else if (image != m_poster.artwork.constEnd() && !image->isNull()) {
        // Aspect fill: the image covers the square, centred, the rest cut.
        const QSizeF size = QSizeF(image->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        m_painter.drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size), *image);
    } else if (m_poster.loadingArtworkIDs.contains(example.id)) {
        // A small spinner at rest: twelve spokes fading round.
        m_painter.translate(frame.center());
        for (int spoke = 0; spoke < 12; ++spoke) {
            m_painter.setPen(
                QPen(withOpacity(m_poster.accent, 0.25 + 0.75 * spoke / 11.0), 1.6, Qt::SolidLine, Qt::RoundCap));
            m_painter.drawLine(QPointF(0, -5), QPointF(0, -9));
            m_painter.rotate(30);
        }
    } else {
        // The optical disc: a ring with its spindle hole, 28 points across.
        const QColor colour = withOpacity(m_poster.accent, 0.4);
        const QPointF centre = frame.center();
        m_painter.setPen(QPen(colour, 2.2));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawEllipse(centre, 12, 12);
        m_painter.setPen(QPen(colour, 1.6));
        m_painter.drawEllipse(centre, 3.5, 3.5);
        m_painter.drawArc(QRectF(centre - QPointF(7.5, 7.5), QSizeF(15, 15)), 100 * 16, 70 * 16);
    }
    m_painter.restore();
}

void PosterPainter::paintPlaceholder()
{
    const QRectF area = m_drawing.layout.placeholder;
    const QColor colour = withOpacity(m_poster.accent, 0.25);
    const FittedText motif = fit(fixed(QStringLiteral("\u3042 \u00b7 \ud55c \u00b7 \u539f \u00b7 Aa")), 48, QFont::Bold,
        {area.width(), INFINITY, 1, 0.5}, 5, true);
    draw(QStringLiteral("motif"), motif, area, area.topLeft(), colour);
    const FittedText line = fit(text(QStringLiteral("motif")), 14, QFont::Medium, {area.width(), INFINITY, 2});
    draw(QStringLiteral("motifLine"), line, area, area.topLeft() + QPointF(0, motif.height() + 8), colour);
}

void PosterPainter::paintFooter(
    const FittedText& intro, const FittedText& features, const FittedText& link, const FittedText& scan)
{
    const RunSharePosterLayout& layout = m_drawing.layout;
    QPointF at = layout.footerText.topLeft();
    draw(QStringLiteral("intro"), intro, layout.footerText, at, m_poster.ink);
    at.ry() += intro.height() + 8;
    draw(QStringLiteral("features"), features, layout.footerText, at, withOpacity(m_poster.ink, 0.65));
    at.ry() += features.height() + 8;
    draw(QStringLiteral("link"), link, layout.footerText, at, m_poster.accent);

    if (m_poster.placeholder && posterQRCodeImage()) {
        fillShape(layout.qrImage);
    } else if (const auto& qr = posterQRCodeImage()) {
        m_painter.save();
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(Qt::white);
        m_painter.drawEllipse(layout.qrCircle);
        // Hard module edges: no smoothing when the code is scaled up.
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        m_painter.setRenderHint(QPainter::Antialiasing, false);
        m_painter.drawImage(layout.qrImage, *qr);
        m_painter.restore();
    }
    draw(
        QStringLiteral("scan"), scan, layout.scanCaption, layout.scanCaption.topLeft(), m_poster.ink, Qt::AlignHCenter);
}

void PosterPainter::paintBottomLine(const FittedText& footer, const FittedText& date)
{
    const QRectF line = m_drawing.layout.bottomLine;
    const QColor colour = withOpacity(m_poster.ink, 0.48);
    draw(QStringLiteral("footer"), footer, line, QPointF(line.left(), line.center().y() - footer.height() / 2), colour);
    draw(QStringLiteral("date"), date, line, QPointF(line.left(), line.center().y() - date.height() / 2), colour,
        Qt::AlignRight);
}

} // namespace

QColor RunSharePoster::defaultInk() { return QColor::fromRgbF(0.10f, 0.12f, 0.23f); }
QColor RunSharePoster::defaultAccent() { return QColor::fromRgbF(0.98f, 0.14f, 0.23f); }

QColor posterPaperColor() { return QColor::fromRgbF(1.0f, 0.965f, 0.963f); }

std::optional<QImage> makeQRCodeImage(const QByteArray& data)
{
    QRcode* code = QRcode_encodeData(
        int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        return std::nullopt;
    QImage image(code->width, code->width, QImage::Format_Grayscale8);
    for (int y = 0; y < code->width; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < code->width; ++x)
            row[x] = (code->data[y * code->width + x] & 1) ? 0 : 255;
    }
    QRcode_free(code);
    return image;
}

const std::optional<QImage>& posterQRCodeImage()
{
    static const std::optional<QImage> image = makeQRCodeImage(productWebAddress().toString().toUtf8());
    return image;
}

PosterDrawing paintRunSharePoster(QPainter& painter, const RunSharePoster& poster)
{
    return PosterPainter(painter, poster).paint();
}

QImage renderRunSharePoster(const RunSharePoster& poster, qreal scale, PosterDrawing* drawing)
{
    const QSize pixels = (RunSharePosterLayout::PageSize * scale).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(posterPaperColor());
    // Scaled by the painter: a device pixel ratio below 1 would not shrink
    // the drawing.
    QPainter painter(&image);
    painter.scale(scale, scale);
    PosterDrawing drawn = paintRunSharePoster(painter, poster);
    painter.end();
    image.setDevicePixelRatio(scale);
    if (drawing)
        *drawing = std::move(drawn);
    return image;
}

} // namespace sorvi
