/*
 * Shows the turning record by joining the model, the image builders that work off the GUI thread
 * and the animation ticker. Changes of look, spin, size or visibility lead to updateTexture() and
 * updateSpinState(), which request images and decide whether the ticker runs. Finished images
 * arrive later through callbacks and are dropped unless they still match m_wanted or
 * m_classicWanted. paintEvent() draws a prebuilt classic frame when one of the right size exists,
 * and otherwise turns the texture with paintVinylDisc().
 */
#include "Home/Widgets/Visuals/VinylDiscView.h"

#include "Home/Visuals/VinylTexture.h"
#include "Home/Widgets/Visuals/VinylDiscPainter.h"
#include "Home/Widgets/Visuals/WindowVisibilityWatch.h"
#include "Prerequisites/OffGuiThread.h"

#include <QPainter>

#include <cmath>

namespace sorvi {

VinylDiscView::VinylDiscView(QWidget* parent)
    : QWidget(parent)
    , m_watch(new WindowVisibilityWatch(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(m_watch, &WindowVisibilityWatch::changed, this, &VinylDiscView::refresh);
}

VinylDiscView::~VinylDiscView()
{
    // Tearing the widget down hides it; the watch must not call back into a
    // half-destroyed view.
    delete m_watch;
}

void VinylDiscView::setBackdropSource(std::function<Backdrop()> source)
{
    m_backdropSource = std::move(source);
    // The attribute promises Qt that paintEvent() fills the whole widget, so with a source set
    // every paint path has to cover the full rect.
    setAttribute(Qt::WA_OpaquePaintEvent, bool(m_backdropSource));
    update();
}

void VinylDiscView::setSettlesOnStop(bool settles) { m_model.setSettlesOnStop(settles); }

void VinylDiscView::setSpinning(bool spinning)
{
    if (spinning == m_model.isSpinning())
        return;
    m_model.setSpinning(spinning);
    updateSpinState();
}

void VinylDiscView::setAppearance(VinylAppearance appearance, const QImage& artwork, bool crossfade)
{
    if (m_model.setAppearance(appearance, artwork, crossfade))
        updateTexture();
}

void VinylDiscView::refresh()
{
    updateTexture();
    updateSpinState();
}

double VinylDiscView::side() const { return std::min(width(), height()); }

VinylDiscModel::Visibility VinylDiscView::visibility() const
{
    return {
        m_watch->hasWindow(), m_watch->windowVisible(), m_watch->widgetVisible(), double(width()), double(height())};
}

void VinylDiscView::updateTexture()
{
    updateClassicFrames();
    const auto request = m_model.textureRequest(side(), m_watch->backingScale());
    if (!request)
        return;
    const auto sameAs = [](const VinylDiscModel::TextureRequest& a, const VinylDiscModel::TextureRequest& b) {
        return a.pixelSize == b.pixelSize && a.appearance == b.appearance
            && a.artwork.cacheKey() == b.artwork.cacheKey();
    };
    if (m_wanted && sameAs(*m_wanted, *request))
        return; // already on its way
    // Set before the request goes out, so that a callback arriving at once would still find its
    // match. The lambda keeps its own copy because m_wanted may be replaced while the texture is
    // being made.
    m_wanted = request;
    VinylDiscTextureCache::shared().textureAsync(request->pixelSize, request->appearance, request->artwork, this,
        [this, request = *request, sameAs](const QImage& texture) {
            // A size, look or artwork change since the request makes it stale.
            if (!m_wanted || !sameAs(*m_wanted, request) || !m_model.isCurrent(request))
                return;
            // Cleared before the null test, so after a failed render the next updateTexture() can
            // ask for the same texture again.
            m_wanted.reset();
            if (texture.isNull())
                return;
            const bool hadTexture = !m_texture.isNull();
            // The old texture has to be taken over before m_texture is replaced below. When no
            // fade begins it is released instead.
            if (m_model.textureShown(request, hadTexture, m_clock()))
                m_previousTexture = m_texture;
            else
                m_previousTexture = QImage();
            m_texture = texture;
            emit textureChanged();
            update();
            // A fade may just have begun, and it needs ticks even if the record stands still.
            syncTicker();
        });
}

int VinylDiscView::classicPixelSize() const { return int(std::lround(side() * devicePixelRatioF())); }

void VinylDiscView::updateClassicFrames()
{
    const int pixels = classicPixelSize();
    if (m_model.appearance() != VinylAppearance::classic || pixels < 1
        || pixels > ClassicVinylFrames::largestPixelSize) {
        // For another look or an unusable size the frames are freed. Zeroing m_classicWanted also
        // discards a build still under way, since its pixel size is at least 1 and cannot match.
        m_classic.reset();
        m_classicWanted = 0;
        return;
    }
    if ((m_classic && m_classic->pixelSize() == pixels) || m_classicWanted == pixels)
        return;
    // Built once the record turns: at rest it is drawn seldom, and at
    // start-up the time is better spent on the first frame.
    if (!m_model.isSpinning())
        return;
    m_classicWanted = pixels;
    runOffGuiThread<std::shared_ptr<ClassicVinylFrames>>(
        this, [pixels] { return std::make_shared<ClassicVinylFrames>(pixels); },
        [this, pixels](std::shared_ptr<ClassicVinylFrames> frames) {
            // If the view grows from 300 to 320 pixels during a build, m_classicWanted is 320 by
            // now and the result for 300 is dropped.
            if (pixels != m_classicWanted)
                return; // the size or look changed meanwhile
            // Cleared even when the frames turn out null, so that a later call may try again.
            m_classicWanted = 0;
            if (frames->isNull())
                return;
            m_classic = std::move(frames);
            update();
        });
}

void VinylDiscView::updateSpinState()
{
    // The model goes first: the two calls after it read its spinning and animating state.
    m_model.updateSpinState(visibility(), m_clock());
    updateClassicFrames();
    syncTicker();
    update();
}

void VinylDiscView::syncTicker()
{
    const double now = m_clock();
    // The rotor is brought up to now before the model is asked whether it still animates, so the
    // answer fits the present moment and not the last frame.
    m_model.rotor().advance(now);
    const bool wanted = m_model.isAnimating(now) && m_watch->windowVisible() && m_watch->widgetVisible();
    if (wanted && !isTicking())
        m_ticker.start();
    else if (!wanted && isTicking())
        m_ticker.stop();
}

void VinylDiscView::tick()
{
    // The repaint is requested before the ticker may stop, so the final resting position still
    // gets painted.
    update();
    syncTicker();
}

void VinylDiscView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void VinylDiscView::paintBackdrop(QPainter& painter, const Backdrop& backdrop)
{
    if (backdrop.picture.isNull()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    const double scale = backdrop.picture.devicePixelRatio();
    // The source rect is in the picture's pixels, hence the scale: a view 200 wide at ratio 2
    // takes 400 pixels starting at the offset.
    painter.drawImage(QRectF(rect()), backdrop.picture, QRectF(QPointF(backdrop.offset), QSizeF(size()) * scale));
}

void VinylDiscView::syncClassicBackdrop(const Backdrop& backdrop)
{
    // The frames' address is part of the key so that newly built frames receive the backdrop even
    // if picture and offset are unchanged.
    const ClassicBackdropKey key{m_classic.get(), backdrop.picture.cacheKey(), backdrop.offset};
    if (key == m_classicBackdrop)
        return;
    m_classicBackdrop = key;
    const int pixels = m_classic->pixelSize();
    // The record is centred in the view.
    const double scale = devicePixelRatioF();
    // Top-left of the record in device pixels: a 300 × 200 view at ratio 1.5 has side 200 and
    // corner (75, 0).
    const QPoint corner(
        int(std::lround((width() - side()) / 2 * scale)), int(std::lround((height() - side()) / 2 * scale)));
    m_classic->setBackdrop(backdrop.picture.isNull()
            ? QImage()
            : backdrop.picture.copy(QRect(backdrop.offset + corner, QSize(pixels, pixels))));
}

void VinylDiscView::paintEvent(QPaintEvent*)
{
    const double now = m_clock();
    const auto fade = m_model.textureFadeProgress(now);
    const std::optional<Backdrop> backdrop
        = m_backdropSource ? std::optional<Backdrop>(m_backdropSource()) : std::nullopt;
    // A running fade needs two textures blended, so it takes the general path below even when
    // classic frames are ready.
    if (!fade && m_model.appearance() == VinylAppearance::classic && m_classic) {
        if (m_classic->pixelSize() == classicPixelSize()) {
            if (backdrop)
                syncClassicBackdrop(*backdrop);
            const double shown = side();
            QPainter painter(this);
            // Frames over their backdrop cover the square they are drawn in.
            if (backdrop && (!m_classic->hasBackdrop() || width() != height()))
                paintBackdrop(painter, *backdrop);
            painter.drawImage(QRectF((width() - shown) / 2, (height() - shown) / 2, shown, shown),
                m_classic->frame(m_model.rotor().angle(now)));
            return;
        }
        // The frames were built for another size or pixel ratio. New ones are requested if the
        // record spins, and this frame is drawn from the texture.
        updateClassicFrames();
    }
    VinylDiscFrame frame;
    frame.texture = m_texture;
    if (fade) {
        frame.previousTexture = m_previousTexture;
        // Ease in and out, as the fade of the texture layer.
        frame.fadeProgress = *fade * *fade * (3 - 2 * *fade);
    }
    frame.angle = m_model.rotor().angle(now);
    frame.labelVisible = m_model.labelVisible();
    if (frame.labelVisible)
        frame.label = m_label.image(side(), devicePixelRatioF(), m_model.artwork());
    QPainter painter(this);
    if (backdrop)
        paintBackdrop(painter, *backdrop);
    paintVinylDisc(painter, QRectF(rect()), frame);
}

} // namespace sorvi
