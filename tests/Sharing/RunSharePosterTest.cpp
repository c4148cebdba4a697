// The share poster: its frames from the pure layout, and renders in every
// poster language checked by their drawn texts, pixel probes and the QR code.
#include "Sharing/RunSharePoster.h"
#include "PosterTestSupport.h"
#include "Sharing/RunSharePosterLayout.h"
#include "Sharing/ShareTexts.h"
#include "Sharing/Widgets/RunSharePosterView.h"

#include <QLocale>
#include <QPainter>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::posterExample;
using test::posterReport;

void expectRect(const QRectF& actual, const QRectF& expected, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

// A footer that fits: the column is the page inset by 34 and the flexible
// space takes what the rows leave.
TEST(RunSharePosterLayout, FramesWhenTheColumnHasRoom)
{
    RunSharePosterLayoutInput input;
    input.cardCount = 0;
    input.footerTextHeight = 40;
    input.scanCaptionHeight = 11.25;
    input.hasQRImage = false;
    input.bottomLineHeight = 10;
    const RunSharePosterLayout layout = layoutRunSharePoster(input);

    expectRect(layout.page, {0, 0, 540, 720}, "page");
    expectRect(layout.column, {34, 34, 472, 652}, "column");
    expectRect(layout.header, {34, 34, 472, 32}, "header");
    expectRect(layout.wordmark, {390, 39, 116, 22}, "wordmark");
    expectRect(layout.headline, {34, 96, 472, 88}, "headline");
    expectRect(layout.countRow, {34, 184, 472, 112}, "count");
    expectRect(layout.resultLine, {34, 296, 472, 36}, "result");
    expectRect(layout.examplesArea, {34, 350, 472, 188}, "examples");
    expectRect(layout.placeholder, {34, 350, 472, 150}, "placeholder");
    EXPECT_TRUE(layout.cards.isEmpty());
    expectRect(layout.bottomLine, {34, 676, 472, 10}, "bottom line");
    expectRect(layout.footer, {34, 626, 472, 40}, "footer");
    expectRect(layout.rule, {34, 613, 472, 1}, "rule");
    // Without a QR image only the caption shows, centred in the footer.
    expectRect(layout.qrBlock, {398, 640.375, 108, 11.25}, "QR block");
    expectRect(layout.scanCaption, layout.qrBlock, "caption");
    expectRect(layout.footerText, {34, 626, 344, 40}, "footer text");
    EXPECT_EQ(layout.glowCentre, QPointF(505, 220));
    EXPECT_EQ(layout.motifCentre, QPointF(455, 310));
}

// The QR block makes the rows taller than the inset page: the column stays
// centred and spills evenly past the inset, the flexible space at its least.
TEST(RunSharePosterLayout, AnOverfullColumnStaysCentred)
{
    RunSharePosterLayoutInput input;
    input.cardCount = 1;
    input.footerTextHeight = 80;
    input.scanCaptionHeight = 11.25;
    input.bottomLineHeight = 10;
    const RunSharePosterLayout layout = layoutRunSharePoster(input);

    // 504 of fixed rows, 8 flexible, 13 of rule, 123.25 of footer, 20 of bottom line.
    expectRect(layout.column, {34, 25.875, 472, 668.25}, "column");
    expectRect(layout.examplesArea, {34, 341.875, 472, 188}, "examples");
    expectRect(layout.rule, {34, layout.examplesArea.bottom() + 8, 472, 1}, "rule");
    expectRect(layout.footer, {34, 550.875, 472, 123.25}, "footer");
    expectRect(layout.qrCircle, {398, 550.875, 108, 108}, "QR circle");
    expectRect(layout.qrImage, {422, 574.875, 60, 60}, "QR image");
    expectRect(layout.scanCaption, {398, 662.875, 108, 11.25}, "caption");
    expectRect(layout.footerText, {34, 572.5, 344, 80}, "footer text");
    expectRect(layout.bottomLine, {34, 684.125, 472, 10}, "bottom line");
    ASSERT_EQ(layout.cards.size(), 1);
    const PosterCardFrame& card = layout.cards.first();
    EXPECT_EQ(card.rotation, 0);
    EXPECT_EQ(card.opacity, 1);
    expectRect(card.frame, {34, 341.875, 472, 120}, "card");
    expectRect(card.thumbnail, {50, 357.875, 88, 88}, "thumbnail");
    expectRect(card.labelRow, {152, 357.875, 338, 12}, "label");
    expectRect(card.before, {152, 373.875, 338, 16}, "before");
    expectRect(card.after, {152, 393.875, 338, 36}, "after");
    expectRect(card.album, {152, 433.875, 338, 12}, "album");
    EXPECT_TRUE(layout.placeholder.isNull());
}

// Three cards at most, drawn lowest first: each further one turned 1.5
// degrees more, 4 right and 25 down, and fainter.
TEST(RunSharePosterLayout, StacksAtMostThreeCards)
{
    RunSharePosterLayoutInput input;
    input.cardCount = 5;
    const RunSharePosterLayout layout = layoutRunSharePoster(input);
    ASSERT_EQ(layout.cards.size(), 3);
    const QList<int> positions{layout.cards[0].position, layout.cards[1].position, layout.cards[2].position};
    EXPECT_EQ(positions, (QList<int>{2, 1, 0}));
    const QRectF area = layout.examplesArea;
    expectRect(layout.cards[0].frame, {area.left() + 8, area.top() + 50, 472, 120}, "third");
    expectRect(layout.cards[1].frame, {area.left() + 4, area.top() + 25, 472, 120}, "second");
    EXPECT_EQ(layout.cards[0].rotation, -3);
    EXPECT_EQ(layout.cards[1].rotation, -1.5);
    EXPECT_EQ(layout.cards[0].opacity, 0.14);
    EXPECT_EQ(layout.cards[1].opacity, 0.36);
    // The lowest card still ends inside the area.
    EXPECT_LE(layout.cards[0].frame.bottom(), area.bottom());
}

QColor probe(const QImage& image, QPointF point)
{
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(point.x() * scale), int(point.y() * scale)));
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor over(const QColor& top, qreal opacity, const QColor& below)
{
    auto mix = [&](float a, float b) { return a * float(opacity) + b * float(1 - opacity); };
    return QColor::fromRgbF(
        mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()), mix(top.blueF(), below.blueF()));
}

// Whether some pixel in the region (points) is within tolerance of colour.
bool regionHas(const QImage& image, const QRectF& region, const QColor& colour, int tolerance)
{
    const qreal scale = image.devicePixelRatio();
    const QRect pixels = QRectF(region.topLeft() * scale, region.size() * scale).toAlignedRect() & image.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (distance(image.pixelColor(x, y), colour) <= tolerance)
                return true;
    return false;
}

const PosterDrawnText* findText(const PosterDrawing& drawing, const QString& role)
{
    for (const PosterDrawnText& text : drawing.texts)
        if (text.role == role)
            return &text;
    return nullptr;
}

bool isLowerCard(const QString& role)
{
    return role.startsWith(QLatin1String("card1.")) || role.startsWith(QLatin1String("card2."));
}

// Every text of the top layer lies inside the page and its own frame, none
// overlaps another, and only the examples' own values are ever shortened.
void expectTextsFit(const PosterDrawing& drawing, const QString& where)
{
    const QStringList shortenable{QStringLiteral("before"), QStringLiteral("after"), QStringLiteral("album")};
    QList<const PosterDrawnText*> top;
    for (const PosterDrawnText& text : drawing.texts) {
        if (isLowerCard(text.role))
            continue;
        top.append(&text);
        SCOPED_TRACE((where + QLatin1Char(' ') + text.role + QStringLiteral(": ") + text.text).toStdString());
        EXPECT_FALSE(text.text.isEmpty());
        EXPECT_TRUE(drawing.layout.page.contains(text.ink));
        // Accents may rise a little above the line box; glyph extents come
        // in whole points.
        const qreal slack = 0.08 * text.size;
        EXPECT_TRUE(text.frame.adjusted(-1, -slack, 1, slack).contains(text.ink))
            << text.frame.x() << "," << text.frame.y() << " " << text.frame.width() << "x" << text.frame.height()
            << " ink " << text.ink.x() << "," << text.ink.y() << " " << text.ink.width() << "x" << text.ink.height();
        if (!shortenable.contains(text.role.section(QLatin1Char('.'), -1))) {
            EXPECT_FALSE(text.elided);
        }
    }
    for (qsizetype i = 0; i < top.size(); ++i) {
        for (qsizetype j = i + 1; j < top.size(); ++j) {
            const QRectF shared = top[i]->ink & top[j]->ink;
            EXPECT_TRUE(shared.isEmpty() || shared.width() * shared.height() < 0.5)
                << (where + QLatin1Char(' ') + top[i]->role + QStringLiteral(" and ") + top[j]->role).toStdString();
        }
    }
}

QList<ShareRestorationExample> scriptExamples()
{
    return {
        posterExample(QStringLiteral("A1"), QStringLiteral("Yoru ni Kakeru"), QStringLiteral("夜に駆ける"),
            QStringLiteral("THE BOOK")),
        posterExample(QStringLiteral("A2"), QStringLiteral("Gangnam Seutail"), QStringLiteral("강남스타일"),
            QStringLiteral("PSY 6甲"), QStringLiteral("artist")),
        posterExample(QStringLiteral("A3"), QStringLiteral("Khao Niao Mamuang"), QStringLiteral("ข้าวเหนียวมะม่วง"),
            QStringLiteral("เพลงไทย"), QStringLiteral("sort_album_artist")),
    };
}

class PosterRenders : public ::testing::TestWithParam<const char*>
{
};

// Every poster language with no, one and three cards: the texts fit, the
// layers show where they should, and the QR code reads back as the address.
TEST_P(PosterRenders, TextsFitAndLayersShow)
{
    const QString language = QString::fromLatin1(GetParam());
    const QColor paper = posterPaperColor();
    QImage oneCard;
    for (int cards : {0, 1, 3}) {
        RunSharePoster poster;
        poster.language = language;
        poster.report = posterReport(1'234, scriptExamples().mid(0, cards));
        PosterDrawing drawing;
        const QImage image = renderRunSharePoster(poster, 2, &drawing);
        const QString where = language + QStringLiteral(" with %1 cards").arg(cards);
        test::keepRender(image, QStringLiteral("poster-%1-%2").arg(language).arg(cards));
        SCOPED_TRACE(where.toStdString());

        ASSERT_EQ(image.size(), QSize(1080, 1440));
        expectTextsFit(drawing, where);
        const RunSharePosterLayout& layout = drawing.layout;
        EXPECT_EQ(drawing.cardIDs.size(), cards);
        EXPECT_EQ(findText(drawing, QStringLiteral("motif")) != nullptr, cards == 0);

        // Paper at the far corner, the rule in faint ink, the QR block on its
        // white circle around a code that reads back.
        EXPECT_LE(distance(probe(image, {3, 717}), paper), 2);
        EXPECT_LE(
            distance(probe(image, {layout.rule.center().x(), layout.rule.center().y()}), over(poster.ink, 0.15, paper)),
            3);
        EXPECT_EQ(probe(image, layout.qrCircle.center() - QPointF(0, 42)), QColor(Qt::white));
        EXPECT_EQ(test::decodeQRCode(
                      image, QRectF(layout.qrCircle.topLeft() * 2, layout.qrCircle.size() * 2).toAlignedRect()),
            productWebAddress().toString());
        EXPECT_TRUE(regionHas(image, findText(drawing, QStringLiteral("link"))->ink, poster.accent, 24));
        EXPECT_TRUE(regionHas(image, findText(drawing, QStringLiteral("count"))->ink, poster.ink, 16));

        if (cards == 0) {
            EXPECT_TRUE(regionHas(
                image, findText(drawing, QStringLiteral("motif"))->ink, over(poster.accent, 0.25, paper), 10));
        } else {
            // The top card is white and unturned beside its text.
            const QRectF top = layout.cards.last().frame;
            EXPECT_EQ(probe(image, {top.right() - 8, top.center().y()}), QColor(Qt::white));
            EXPECT_EQ(findText(drawing, QStringLiteral("card0.after"))->text, scriptExamples()[0].after);
        }
        if (cards == 1)
            oneCard = image;
        if (cards == 3) {
            // The lower cards peek out under the top one.
            const QRectF peek(60, layout.cards.last().frame.bottom() + 4, 400, 40);
            const QRect pixels(QRectF(peek.topLeft() * 2, peek.size() * 2).toAlignedRect());
            EXPECT_NE(image.copy(pixels), oneCard.copy(pixels));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PosterRenders, ::testing::Values("en", "ja", "ko", "zh-Hans", "zh-Hant"));

PosterDrawing draw(const RunSharePoster& poster, QImage* image = nullptr)
{
    PosterDrawing drawing;
    const QImage rendered = renderRunSharePoster(poster, 1, &drawing);
    if (image)
        *image = rendered;
    return drawing;
}

TEST(RunSharePoster, ResultLineFollowsTheReport)
{
    struct Case
    {
        RunShareReport report;
        const char* key;
    };
    const QList<Case> cases{
        {posterReport(3), "result"},
        {posterReport(1), "result"},
        {posterReport(0), "zero"},
        {posterReport(3, {}, true, true), "history_result"},
        {posterReport(0, {}, true, true), "history_zero"},
        {posterReport(0, {}, false), "preview_result"},
        {posterReport(9, {}, false), "preview_result"},
    };
    for (const Case& c : cases) {
        RunSharePoster poster;
        poster.report = c.report;
        const PosterDrawing drawing = draw(poster);
        // The line joins back into the whole text of its key.
        QString shown = findText(drawing, QStringLiteral("result"))->text;
        EXPECT_EQ(shown.replace(QLatin1Char('\n'), QString()).remove(QLatin1Char(' ')),
            localizedSharePlural(QString::fromLatin1(c.key), c.report.changedTrackCount, QStringLiteral("en"))
                .remove(QLatin1Char(' ')))
            << c.key;
        // The unit beside the count agrees with it.
        EXPECT_EQ(findText(drawing, QStringLiteral("tracks"))->text,
            c.report.changedTrackCount == 1 ? QStringLiteral("track") : QStringLiteral("tracks"))
            << c.key;
        EXPECT_EQ(findText(drawing, QStringLiteral("count"))->text, QString::number(c.report.changedTrackCount));
        const char* footer = c.report.historical ? "history_footer" : "footer";
        EXPECT_EQ(findText(drawing, QStringLiteral("footer"))->text,
            localizedShareString(QString::fromLatin1(footer), QStringLiteral("en")));
    }
}

TEST(RunSharePoster, ShowsTheFirstThreeExamplesWithTheFirstOnTop)
{
    QList<ShareRestorationExample> examples;
    for (int i = 1; i <= 5; ++i)
        examples.append(
            posterExample(QStringLiteral("ID%1").arg(i), QStringLiteral("old"), QStringLiteral("new %1").arg(i)));
    RunSharePoster poster;
    poster.report = posterReport(5, examples);
    EXPECT_EQ(draw(poster).cardIDs, (QList<QString>{"ID3", "ID2", "ID1"}));

    // Hidden examples leave the placeholder.
    poster.showExamples = false;
    const PosterDrawing placeholder = draw(poster);
    EXPECT_TRUE(placeholder.cardIDs.isEmpty());
    EXPECT_NE(findText(placeholder, QStringLiteral("motif")), nullptr);
    EXPECT_EQ(findText(placeholder, QStringLiteral("card0.after")), nullptr);
}

// Artwork wins over a loading mark; a loading mark differs from the disc
// shown when nothing is coming.
TEST(RunSharePoster, ThumbnailShowsArtworkThenLoadingThenDisc)
{
    RunSharePoster poster;
    poster.report = posterReport(1, {posterExample(QStringLiteral("P1"), QStringLiteral("a"), QStringLiteral("b"))});
    QImage artwork(300, 200, QImage::Format_RGB32);
    artwork.fill(QColor(20, 60, 200));

    auto thumbnail = [&](const RunSharePoster& p) {
        QImage image;
        const PosterDrawing drawing = draw(p, &image);
        return image.copy(drawing.layout.cards.last().thumbnail.toAlignedRect().adjusted(2, 2, -2, -2));
    };
    const QImage disc = thumbnail(poster);
    poster.loadingArtworkIDs.insert(QStringLiteral("P1"));
    const QImage loading = thumbnail(poster);
    poster.artwork.insert(QStringLiteral("P1"), artwork);
    const QImage shown = thumbnail(poster);

    EXPECT_NE(disc, loading);
    // Aspect fill: the wide image covers the whole square.
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(20, 60, 200));
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() - 3), QColor(20, 60, 200));
}

TEST(RunSharePoster, SevenDigitCountShrinksAndGroupsByPosterLanguage)
{
    for (const char* code : {"en", "ja", "ko", "zh-Hans", "zh-Hant"}) {
        const QString language = QString::fromLatin1(code);
        RunSharePoster poster;
        poster.language = language;
        poster.report = posterReport(1'234'567);
        const PosterDrawing drawing = draw(poster);
        const PosterDrawnText* count = findText(drawing, QStringLiteral("count"));
        EXPECT_EQ(count->text, QLocale(language).toString(qint64(1'234'567))) << code;
        EXPECT_FALSE(count->elided);
        EXPECT_GE(count->size, 104 * 0.4) << code;
        EXPECT_LE(count->box.right(), drawing.layout.countRow.right());
        // Beside the unit, 14 apart, never under it.
        EXPECT_LE(count->box.right() + 14, findText(drawing, QStringLiteral("tracks"))->box.left() + 0.01) << code;
        expectTextsFit(drawing, language);
    }
    // In English the unit is wide enough that the number must shrink.
    RunSharePoster poster;
    poster.report = posterReport(1'234'567);
    const PosterDrawing english = draw(poster);
    EXPECT_EQ(findText(english, QStringLiteral("count"))->text, QStringLiteral("1,234,567"));
    EXPECT_LT(findText(english, QStringLiteral("count"))->size, 104);
}

// Long values keep their beginning and end around one ellipsis, within
// their line limits, in Latin, CJK and Thai alike.
TEST(RunSharePoster, LongValuesAreShortenedInTheMiddle)
{
    const QStringList values{
        QStringLiteral(
            "An Extremely Long Song Title That Keeps Going Well Past Any Reasonable Length For A Card Row Ending"),
        QStringLiteral("とても長い曲名がカードの幅を大きく超えてしまうときにも真ん中を省略して最初と最後を残すこと終"),
        QStringLiteral("เพลงที่มีชื่อยาวมากจนเกินความกว้างของการ์ดต้องถูกย่อตรงกลางโดยยังคงต้นและท้ายไว้ได้ครบถ้วน"
                       "และยังยาวต่อไปอีกหลายคำเพื่อให้แน่ใจว่าสองบรรทัดไม่พอสำหรับชื่อนี้เลยจริงๆจบ"),
    };
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString& value = values[i];
        RunSharePoster poster;
        poster.language = QStringLiteral("ja");
        poster.report = posterReport(1, {posterExample(QStringLiteral("L"), value, value, value)});
        QImage image;
        const PosterDrawing drawing = draw(poster, &image);
        test::keepRender(image, QStringLiteral("poster-long-values-%1").arg(i));
        for (const char* role : {"card0.before", "card0.after", "card0.album"}) {
            const PosterDrawnText* text = findText(drawing, QString::fromLatin1(role));
            SCOPED_TRACE(std::string(role) + " " + value.toStdString());
            EXPECT_TRUE(text->elided);
            const QString shown = QString(text->text).remove(QLatin1Char('\n'));
            EXPECT_EQ(shown.count(QChar(0x2026)), 1);
            const QString head = shown.section(QChar(0x2026), 0, 0).trimmed();
            const QString tail = shown.section(QChar(0x2026), 1).trimmed();
            EXPECT_FALSE(head.isEmpty());
            EXPECT_FALSE(tail.isEmpty());
            EXPECT_TRUE(value.startsWith(head));
            EXPECT_TRUE(value.endsWith(tail));
            // Over two lines no word is cut, so none is split by the wrap.
            if (QString::fromLatin1(role).endsWith("after") && value.contains(QLatin1Char(' '))) {
                EXPECT_TRUE(value.startsWith(head + QLatin1Char(' ')) && value.endsWith(QLatin1Char(' ') + tail));
            }
            EXPECT_LE(text->text.count(QLatin1Char('\n')) + 1, QString::fromLatin1(role).endsWith("after") ? 2 : 1);
        }
        // Shrunk first, to 85 % at most.
        EXPECT_NEAR(findText(drawing, QStringLiteral("card0.after"))->size, 16 * 0.85, 0.2);
        expectTextsFit(drawing, value);
    }
}

// The date follows the user's locale whatever the poster language; with no
// images at all every row is still drawn, the wordmark as text.
TEST(RunSharePoster, DateFollowsTheUserAndRowsNeedNoImages)
{
    for (const char* code : {"en", "ko"}) {
        RunSharePoster poster;
        poster.language = QString::fromLatin1(code);
        poster.report = posterReport(2);
        const PosterDrawing drawing = draw(poster);
        EXPECT_EQ(findText(drawing, QStringLiteral("date"))->text, shareDateText(poster.report.completedAt));
        EXPECT_EQ(findText(drawing, QStringLiteral("wordmark"))->text, QStringLiteral("Apple Music"));
        for (const char* role : {"brand", "headline", "count", "tracks", "result", "motif", "motifLine", "intro",
                 "features", "link", "scan", "footer", "date"})
            EXPECT_NE(findText(drawing, QString::fromLatin1(role)), nullptr) << role;
    }
}

TEST(RunSharePoster, QRCodeIsOnePixelPerModule)
{
    const auto& image = posterQRCodeImage();
    ASSERT_TRUE(image.has_value());
    // "https://sorvi.talvo.ink/" at level M is a version 2 code: 25 modules.
    EXPECT_EQ(image->size(), QSize(25, 25));
    QImage quiet(290, 290, QImage::Format_Grayscale8);
    quiet.fill(Qt::white);
    QPainter(&quiet).drawImage(QRect(20, 20, 250, 250), *image);
    EXPECT_EQ(test::decodeQRCode(quiet), productWebAddress().toString());
    // Made once.
    EXPECT_EQ(&posterQRCodeImage(), &image);
}

// Below scale 1 the whole page is drawn smaller, not its corner cut out:
// the half-size picture is the full-size one shrunk.
TEST(RunSharePosterView, AScaleBelowOneShrinksTheWholePage)
{
    RunSharePoster poster;
    poster.report = posterReport(7, {posterExample(QStringLiteral("V"), QStringLiteral("a"), QStringLiteral("b"))});
    const QImage half = renderRunSharePoster(poster, 0.5).convertToFormat(QImage::Format_RGB32);
    const QImage full = renderRunSharePoster(poster, 1)
                            .scaled(half.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(half.size(), QSize(270, 360));
    qint64 total = 0;
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            total += distance(half.pixelColor(x, y), full.pixelColor(x, y));
    EXPECT_LT(total / (half.width() * half.height()), 12);
}

// The preview draws through the same painting as the export, scaled.
TEST(RunSharePosterView, ShowsThePosterAtItsScale)
{
    RunSharePoster poster;
    poster.report = posterReport(7, {posterExample(QStringLiteral("V"), QStringLiteral("a"), QStringLiteral("b"))});
    RunSharePosterView view(0.5);
    view.setPoster(poster);
    EXPECT_EQ(view.size(), QSize(270, 360));
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected = renderRunSharePoster(poster, 0.5).convertToFormat(QImage::Format_RGB32);
    expected.setDevicePixelRatio(1);
    // The same pixels, but for the antialiasing of a glyph drawn the first
    // time in the process, which the glyph cache then draws a shade apart.
    ASSERT_EQ(shown.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += distance(shown.pixelColor(x, y), expected.pixelColor(x, y)) > 24;
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace sorvi
