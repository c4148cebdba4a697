#pragma once

#include "Home/Visuals/ClassicVinylFrames.h"
#include "Home/Visuals/VinylDiscModel.h"
#include "Home/Widgets/Visuals/VinylDiscPainter.h"
#include "Home/Widgets/Visuals/VisualClock.h"

#include <QAbstractAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace sorvi {

class WindowVisibilityWatch;

// Calls back at every tick of Qt's animation timer, so the record's frames
// fall on the same ticks as the window's other animations and are painted
// with them, once per frame.
class AnimationTicker : public QAbstractAnimation
{
    Q_OBJECT

public:
    explicit AnimationTicker(std::function<void()> tick, QObject* parent = nullptr)
        : QAbstractAnimation(parent)
        , m_tick(std::move(tick))
    { }
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { m_tick(); }

private:
    std::function<void()> m_tick;
};

// The spinning record. Its texture is rendered once per size, look and
// artwork on a worker thread; each frame only turns it. The classic look,
// once it turns and its frames are built (also on a worker thread), is drawn
// from them instead, outside fades. The frame timer runs
// only while the record turns, settles or fades and the view can be seen.
class VinylDiscView : public QWidget
{
    Q_OBJECT

public:
    explicit VinylDiscView(QWidget* parent = nullptr);
    ~VinylDiscView() override;

    // Applied in the order the stage gives them: settle rule, spin, look.
    void setSettlesOnStop(bool settles);
    void setSpinning(bool spinning);
    void setAppearance(VinylAppearance appearance, const QImage& artwork, bool crossfade);

    void setClock(VisualClock clock) { m_clock = std::move(clock); }

    // What lies under the view: a picture, and where the view's top-left
    // falls in it (device pixels).
    struct Backdrop
    {
        QImage picture;
        QPoint offset;
    };
    // With a source the view paints opaque, the record over what lies under
    // it, so nothing under it is painted again at each frame.
    void setBackdropSource(std::function<Backdrop()> source);
    const VinylDiscModel& model() const { return m_model; }
    const QImage& shownTexture() const { return m_texture; }
    bool hasClassicFrames() const { return m_classic != nullptr; }
    int labelRenderCount() const { return m_label.renderCount(); }
    bool isTicking() const { return m_ticker.state() == QAbstractAnimation::Running; }
    // Re-reads visibility and size, as a layout pass does.
    void refresh();

signals:
    void textureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double side() const;
    VinylDiscModel::Visibility visibility() const;
    void updateTexture();
    int classicPixelSize() const;
    void updateClassicFrames();
    void updateSpinState();
    void syncTicker();
    void tick();
    void paintBackdrop(QPainter& painter, const Backdrop& backdrop);
    void syncClassicBackdrop(const Backdrop& backdrop);

    VinylDiscModel m_model;
    WindowVisibilityWatch* m_watch;
    VisualClock m_clock = monotonicVisualClock();
    QImage m_texture;
    QImage m_previousTexture;
    VinylLabelCache m_label;
    std::shared_ptr<ClassicVinylFrames> m_classic;
    std::function<Backdrop()> m_backdropSource;
    // The backdrop m_classic's frames are laid over.
    struct ClassicBackdropKey
    {
        const ClassicVinylFrames* frames = nullptr;
        qint64 picture = 0;
        QPoint offset;
        bool operator==(const ClassicBackdropKey&) const = default;
    };
    ClassicBackdropKey m_classicBackdrop;
    int m_classicWanted = 0; // pixel size of frames on their way
    std::optional<VinylDiscModel::TextureRequest> m_wanted;
    AnimationTicker m_ticker{[this] { tick(); }};
};

} // namespace sorvi
