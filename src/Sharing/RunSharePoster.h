#pragma once

#include "Sharing/RunSharePosterLayout.h"
#include "Sharing/RunShareReport.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class QPainter;

namespace sorvi {

// The picture a user shares: how many tracks a run (or every run so far)
// restored, up to three before-and-after examples, the product's address and
// its QR code, all in one poster language. A pure function of these fields.
struct RunSharePoster
{
    RunShareReport report;
    bool showExamples = true;
    QString language = QStringLiteral("en"); // zh-Hans, zh-Hant, ja, ko or en
    QHash<QString, QImage> artwork; // by example id
    QSet<QString> loadingArtworkIDs;
    QColor ink = defaultInk();
    QColor accent = defaultAccent();
    // Nothing to show yet: the layout in plain shapes, no words, figures or
    // pictures that could pass for a finished poster.
    bool placeholder = false;

    static QColor defaultInk();
    static QColor defaultAccent();
};

// The page colour, also the backdrop of the poster's preview.
QColor posterPaperColor();

// The QR code of the product's address, one pixel per module (level M);
// none when it cannot be made. Made once per process.
const std::optional<QImage>& posterQRCodeImage();
std::optional<QImage> makeQRCodeImage(const QByteArray& data);

// One text as drawn: what it says after any shortening, the frame it was
// given and where it went.
struct PosterDrawnText
{
    QString role;
    QString text;
    QRectF frame;
    QRectF box; // the lines' boxes
    QRectF ink; // the glyphs' own extent
    qreal size = 0;
    bool elided = false;
};

struct PosterDrawing
{
    RunSharePosterLayout layout;
    QList<PosterDrawnText> texts;
    QList<QString> cardIDs; // in drawing order, the top card last
};

// Draws the poster on its 540 x 720 point page at the painter's origin.
PosterDrawing paintRunSharePoster(QPainter& painter, const RunSharePoster& poster);

// The poster as an image of its size times scale pixels, with that device
// pixel ratio; the preview and the export both draw through here.
QImage renderRunSharePoster(const RunSharePoster& poster, qreal scale, PosterDrawing* drawing = nullptr);

} // namespace sorvi
