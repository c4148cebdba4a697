/*
 * Lays out and paints a now-playing stage: a record, a card over it in the classic look, and a
 * caption which the view draws itself. The public setters only pass state to the model; its
 * signals come back to presentationChanged, syncRecord and layoutStage, which push the new state
 * and geometry into the two child widgets. m_progress runs from 0 to 1 during a crossfade and
 * drives card and caption together. The card is drawn by one self-contained function, used both
 * for its own painting and as the source of its cached shadow.
 */
#include "Home/Widgets/Visuals/VinylNowPlayingView.h"

#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Common/Widgets/SorviContainerRectangle.h"
#include "Home/Widgets/Visuals/CachedDropShadowEffect.h"
#include "Home/Widgets/Visuals/VinylDiscView.h"
#include "platform/AccessibilityPreferences.h"
#include "platform/UserDefaults.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <tuple>

namespace sorvi {
namespace {

// captionHeight counts two of these gaps, one between each pair of the three lines.
constexpr double captionLineSpacing = 4;

// The three caption fonts are used both to measure in captionHeight and to draw in paintCaption,
// so the reserved height follows any change made here.
QFont titleFont()
{
    QFont font;
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    return font;
}
QFont artistFont()
{
    QFont font;
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    return font;
}
QFont albumFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

// Scales the palette colour's own alpha rather than replacing it, so a theme with translucent text
// stays translucent.
QColor textColor(const QPalette& palette, double opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Fills the target without distortion by cropping the longer side evenly. A 400x200 image in a
// 100x100 target gets scale max(0.25, 0.5) = 0.5, so a 200x200 part is shown, taken from x = 100.
// The image must not be null, as its size is a divisor; the callers check this.
void drawAspectFill(QPainter& painter, const QRectF& target, const QImage& image)
{
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    const QRectF source(
        (image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(), shown.height());
    painter.drawImage(target, image, source);
}

} // namespace

VinylNowPlayingView::VinylNowPlayingView(ArtworkProvider& provider, QWidget* parent)
    : QWidget(parent)
    , m_model(new VinylNowPlayingModel(provider, this))
    , m_disc(new VinylDiscView(this))
    , m_card(new ArtworkCardView(this))
{
    m_disc->setAccessibleName(QString());
    m_crossfade.setDuration(VinylNowPlayingModel::artworkCrossfadeMilliseconds);
    m_crossfade.setEasingCurve(QEasingCurve::InOutQuad);
    m_crossfade.setStartValue(0.0);
    m_crossfade.setEndValue(1.0);
    // Each step hands the new progress to the card and repaints this view, as the caption fades
    // with the same value.
    connect(&m_crossfade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        m_card->setFrames(m_model->presentation().current, m_model->presentation().previous, m_progress);
        update();
    });
    connect(m_model, &VinylNowPlayingModel::presentationChanged, this, &VinylNowPlayingView::presentationChanged);
    connect(m_model, &VinylNowPlayingModel::recordChanged, this, &VinylNowPlayingView::syncRecord);
    // The look changes the stage's proportions as well as the record, so the children are placed
    // anew before they get the new state.
    connect(m_model, &VinylNowPlayingModel::appearanceChanged, this, [this] {
        layoutStage();
        syncRecord();
    });

    // The current preference is pushed once by hand, since the signal reports only later changes.
    auto& accessibility = platform::accessibilityPreferences();
    m_model->setReduceMotion(accessibility.reduceMotion());
    connect(&accessibility, &platform::AccessibilityPreferences::changed, this,
        [this] { m_model->setReduceMotion(platform::accessibilityPreferences().reduceMotion()); });
    // Read after the model's signals are connected, so a stored look that differs from the model's
    // reaches the layout.
    readAppearance();
    connect(
        &platform::UserDefaults::standard(), &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QLatin1String(SettingKey::vinylAppearance))
                readAppearance();
        });
    // Gives the record and card their first state even if none of the calls above made the model
    // emit a signal.
    syncRecord();
}

// Without a stored value the classic look is used.
void VinylNowPlayingView::readAppearance()
{
    const auto raw = platform::UserDefaults::standard().stringValue(QLatin1String(SettingKey::vinylAppearance));
    m_model->setAppearance(vinylAppearanceFromRaw(raw.value_or(QStringLiteral("classic"))));
}

void VinylNowPlayingView::setItem(const std::optional<ArtworkItem>& item) { m_model->setItem(item); }

void VinylNowPlayingView::setRunning(bool running) { m_model->setRunning(running); }
void VinylNowPlayingView::setPaused(bool paused) { m_model->setPaused(paused); }
void VinylNowPlayingView::setRenderActive(bool active) { m_model->setRenderActive(active); }

// The model is told of the first showing only; hiding and showing the view again does not repeat
// it.
void VinylNowPlayingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_model->appear();
    }
}

// Copies the model's state into the record and the card. It changes nothing in the model, so it
// can be called after any signal.
void VinylNowPlayingView::syncRecord()
{
    const ArtworkPresentationState& presentation = m_model->presentation();
    // Set before the spinning state, so a stop passed on by the next line already finds the
    // current rule for settling.
    m_disc->setSettlesOnStop(m_model->settlesOnStop());
    m_disc->setSpinning(m_model->isSpinning());
    m_disc->setAppearance(m_model->appearance(), presentation.current.image, presentation.previous.has_value());
    m_card->setVisible(m_model->appearance() == VinylAppearance::classic);
    m_card->setFrames(presentation.current, presentation.previous, m_progress);
}

// There are three cases: a new crossfade starts from 0; without a previous frame any running fade
// is cut and the progress jumps to 1; with a previous frame but no new crossfade, a running fade
// carries on where it is.
void VinylNowPlayingView::presentationChanged(bool crossfade)
{
    if (crossfade) {
        m_progress = 0;
        // Starting a running animation has no effect, so it is stopped first to begin again from
        // 0.
        m_crossfade.stop();
        m_crossfade.start();
    } else if (!m_model->presentation().previous) {
        m_crossfade.stop();
        m_progress = 1;
    }
    syncRecord();
    update();
}

// Depends on the fonts alone and not on the text, so the stage keeps its size from one track to
// the next.
double VinylNowPlayingView::captionHeight() const
{
    return QFontMetricsF(titleFont()).height() + QFontMetricsF(artistFont()).height()
        + QFontMetricsF(albumFont()).height() + 2 * captionLineSpacing;
}

double VinylNowPlayingView::stageSide() const
{
    // As wide as offered, but no taller than leaves room for the caption.
    const VinylStageGeometry unit = VinylStageGeometry::forSide(1, m_model->appearance());
    // Solves the height for the side. For a unit diameter of 0.8 the record and the space above it
    // take 0.8 + 0.1 = 0.9 of the side, so 540 pixels left after gap and caption allow a side of
    // 600.
    const double fitHeight = (height() - VinylStageGeometry::captionGap - captionHeight())
        / (unit.discDiameter + (1 - unit.discDiameter) / 2);
    // A view too low for the caption gives a negative fit, which becomes an empty stage.
    return std::max(0.0, std::min<double>(width(), fitHeight));
}

double VinylNowPlayingView::discTop() const
{
    return VinylStageGeometry::forSide(stageSide(), m_model->appearance()).discTop;
}

double VinylNowPlayingView::stageBlockHeight() const
{
    return VinylStageGeometry::blockHeight(stageSide(), captionHeight());
}

// Takes the full width as the side, with no limit from the current height. Unlike the block height
// it includes the space above the record, and it rounds up so the caption's last fraction of a
// pixel fits.
int VinylNowPlayingView::heightForWidth(int width) const
{
    const VinylStageGeometry g = VinylStageGeometry::forSide(width, m_model->appearance());
    return int(std::ceil(g.discTop + g.discDiameter + VinylStageGeometry::captionGap + captionHeight()));
}

QSize VinylNowPlayingView::sizeHint() const { return {400, heightForWidth(400)}; }

void VinylNowPlayingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutStage();
}

void VinylNowPlayingView::layoutStage()
{
    const double side = stageSide();
    const VinylStageGeometry g = VinylStageGeometry::forSide(side, m_model->appearance());
    const double left = (width() - side) / 2;
    // The record and card group: D + f wide, D high, centred in the stage.
    const double groupLeft = left + (side - (g.discDiameter + g.discOffset)) / 2;
    const double groupTop = g.discTop;
    // For a side of 400, a diameter of 300 and an offset of 60, the group is 360 wide and starts
    // 20 in from the stage's left edge: the card sits at 20 and the record at 80.
    m_disc->setGeometry(QRectF(groupLeft + g.discOffset, groupTop, g.discDiameter, g.discDiameter).toRect());
    // The card is centred on the record's height: a card side of 260 on a diameter of 300 starts
    // 20 below the record's top.
    const double cardTop = groupTop + (g.discDiameter - g.cardSide) / 2;
    m_card->setGeometry(QRectF(groupLeft, cardTop, g.cardSide, g.cardSide).toRect());
    m_card->raise();
    const double blockHeight = stageBlockHeight();
    // Layouts that leave the height as it was stay silent. The new value is stored before the
    // signal, so a slot that causes another layout does not set off the same signal again.
    if (std::abs(blockHeight - m_publishedBlockHeight) > 1e-9) {
        m_publishedBlockHeight = blockHeight;
        emit stageBlockHeightChanged(blockHeight);
    }
    // The caption is painted by this view and moves with the stage, so moving the children is not
    // enough.
    update();
}

void VinylNowPlayingView::paintEvent(QPaintEvent* event)
{
    // Uses the same geometry as layoutStage, which keeps the caption under the record.
    const double side = stageSide();
    const VinylStageGeometry g = VinylStageGeometry::forSide(side, m_model->appearance());
    const double captionWidth = std::min<double>(width(), g.captionMaxWidth);
    const QRectF caption((width() - captionWidth) / 2, g.discTop + g.discDiameter + VinylStageGeometry::captionGap,
        captionWidth, captionHeight());
    // The turning record above repaints this view under it at every frame:
    // the caption is laid out only when it is to be drawn.
    if (!event->region().intersects(caption.toAlignedRect()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ArtworkPresentationState& presentation = m_model->presentation();
    // Both captions are drawn in the same place during a fade: at progress 0.25 the old one has
    // opacity 0.75 and the new one 0.25. Without a previous frame the caption is fully opaque
    // whatever the progress.
    if (presentation.previous)
        paintCaption(painter, caption, *presentation.previous, 1 - m_progress);
    paintCaption(painter, caption, presentation.current, presentation.previous ? m_progress : 1);
}

void VinylNowPlayingView::paintCaption(
    QPainter& painter, const QRectF& rect, const ArtworkPresentationFrame& frame, double opacity)
{
    if (opacity <= 0)
        return;
    // Draws one line, shortened to the caption's width, and returns the top of the next. The
    // line's own opacity is multiplied by the fade's, so the artist's 0.6 is drawn at 0.3 halfway
    // through.
    const auto line = [&](const QFont& font, const QString& text, double textOpacity, double top) {
        painter.setFont(font);
        painter.setPen(textColor(palette(), textOpacity * opacity));
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
        painter.drawText(
            QRectF(rect.left(), top, rect.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, shown);
        return top + metrics.height() + captionLineSpacing;
    };
    if (!frame.item) {
        line(titleFont(), localizedString(m_model->emptyCaptionKey()), 0.3, rect.top());
        return;
    }
    double top = line(titleFont(), frame.item->title, 1.0, rect.top());
    // An empty artist or album leaves its line blank; the next top comes from the font's height,
    // so the lines below do not move up.
    top = line(artistFont(), frame.item->artist.isEmpty() ? QStringLiteral(" ") : frame.item->artist, 0.6, top);
    line(albumFont(), frame.item->album.isEmpty() ? QStringLiteral(" ") : frame.item->album, 0.3, top);
}

ArtworkCardView::ArtworkCardView(QWidget* parent)
    : QWidget(parent)
{
    // Clicks and hovering go through the card to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The record behind the card turns at the display's rate: its shadow
    // is blurred only when the card changes.
    m_shadow = new CachedDropShadowEffect(this);
    m_shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    m_shadow->setBlurRadius(36);
    m_shadow->setOffset(0, 10);
    // The source is asked for a fresh painter of the card, which then carries its own copy of the
    // state.
    m_shadow->setContentSource([this] { return cardPainter(); });
    setGraphicsEffect(m_shadow);
    // The card's fill depends on the reduced transparency preference, so the cached shadow must be
    // made again when preferences change.
    connect(&platform::accessibilityPreferences(), &platform::AccessibilityPreferences::changed, m_shadow,
        &CachedDropShadowEffect::invalidate);
}

// The palette and font go into what cardPainter draws, so a cached shadow would otherwise show the
// old ones.
void ArtworkCardView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange)
        m_shadow->invalidate();
}

void ArtworkCardView::setFrames(
    const ArtworkPresentationFrame& current, const std::optional<ArtworkPresentationFrame>& previous, double progress)
{
    // What the card draws: the images and, while one fades, the progress.
    const auto drawn = [](const ArtworkPresentationFrame& frame, const std::optional<ArtworkPresentationFrame>& fading,
                           double shownProgress) {
        // Without a fading frame, -1 stands for its key and the progress counts as 1, so a change
        // of progress that cannot be seen does not cost a new shadow.
        return std::tuple{frame.image.cacheKey(), fading ? fading->image.cacheKey() : -1, fading ? shownProgress : 1.0};
    };
    // Compared before the members are overwritten. The item is left out, as its title affects only
    // the accessible name.
    const bool changed = drawn(current, previous, progress) != drawn(m_current, m_previous, m_progress);
    m_current = current;
    m_previous = previous;
    m_progress = progress;
    setAccessibleName(current.item ? current.item->title : QString());
    if (changed)
        m_shadow->invalidate();
}

void ArtworkCardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown with its window, the card is painted at the window's first
    // frame: its shadow is made meanwhile, while the rest is laid out.
    m_shadow->prepare(devicePixelRatioF());
}

void ArtworkCardView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    cardPainter()(painter);
}

// Gathers all that the card's look depends on into a value the returned function owns. It does not
// capture the widget, so it may run later or elsewhere; anything new that is drawn must be added
// to Look and not read from the widget inside the function.
std::function<void(QPainter&)> ArtworkCardView::cardPainter() const
{
    struct Look
    {
        QRectF bounds;
        QColor window;
        QColor text;
        bool solid = false;
        QImage current;
        QImage previous;
        bool fading = false;
        double progress = 1;
        // The widget's font, as a painter on the widget resolves it; as
        // text, so the other thread builds a font of its own.
        QString noteFont;
    };
    Look look;
    look.bounds = QRectF(rect());
    look.window = palette().color(QPalette::Window);
    look.text = palette().color(QPalette::WindowText);
    look.solid = platform::accessibilityPreferences().reduceTransparency();
    look.current = m_current.image;
    look.fading = m_previous.has_value();
    look.previous = m_previous ? m_previous->image : QImage();
    look.progress = m_progress;
    QFont note = font();
    note.setPixelSize(32);
    note.setWeight(QFont::DemiBold);
    look.noteFont = note.toString();
    return [look](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const SorviContainerRectangle container{22, 0};
        QColor fill = look.window;
        // With reduced transparency the window colour is used as it is.
        if (!look.solid)
            fill.setAlphaF(0.55f);
        painter.fillPath(container.path(look.bounds), fill);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.18f), 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards, the one-pixel outline lies wholly inside the card instead of being
        // cut at its edge.
        painter.drawPath(container.inset(0.5).path(look.bounds));

        const QRectF art = look.bounds.adjusted(6, 6, -6, -6);
        // The clip uses the same inset of 6 as the art rectangle, which gives the images rounded
        // corners.
        painter.setClipPath(container.inset(6).path(look.bounds));
        // The old image stays at full opacity and the new one fades in over it. With both at 0.5
        // the card's fill would show through halfway.
        if (look.fading && !look.previous.isNull())
            drawAspectFill(painter, art, look.previous);
        if (!look.current.isNull()) {
            painter.setOpacity(look.fading ? look.progress : 1);
            drawAspectFill(painter, art, look.current);
            // Back to full opacity, so the fade does not carry over to later drawing with this
            // painter.
            painter.setOpacity(1);
        } else {
            painter.fillRect(art, QColor::fromRgbF(1, 1, 1, 0.05f));
            QFont note;
            note.fromString(look.noteFont);
            painter.setFont(note);
            QColor pen = look.text;
            pen.setAlphaF(float(pen.alphaF() * 0.6));
            painter.setPen(pen);
            painter.drawText(art, Qt::AlignCenter, QString(QChar(0x266A)));
        }
    };
}

} // namespace sorvi
