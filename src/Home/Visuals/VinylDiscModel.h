#pragma once

#include "Home/Visuals/VinylAppearance.h"

#include <QImage>

#include <optional>

namespace sorvi {

// The turning of the record as a function of time (seconds on a monotonic
// clock). Rotation is one clockwise turn in 16 s, i.e. a falling angle;
// pausing freezes it at its angle, resuming continues from there, settling
// turns on to the next whole turn with an ease-out. Only the angle is
// computed per frame; the texture is never redrawn for it.
class VinylRotor
{
public:
    enum class State { rest, spinning, paused, settling };

    static constexpr double turnSeconds = 16.0;

    State state(double now) const;
    bool hasRotation() const { return m_rotation.has_value(); }
    bool hasSettle() const { return m_settle.has_value(); }
    bool isPaused() const { return m_rotation && m_rotation->pausedAt.has_value(); }

    // The angle drawn now, in radians.
    double angle(double now) const;
    // The angle drawn now folded into (−2π, 0].
    double currentAngle(double now) const;
    static double foldAngle(double radians);

    void start(double now);
    void pause(double now);
    void resume(double now);
    // Settles a rotation (or, not animated, puts the record back at 0).
    void settle(double now, bool animated);
    // Drops a finished settle; the angle is then 0 (the same position).
    void advance(double now);

    // The settle's plan for an angle: a whole-turn target at least half a
    // turn on, reached in 1.6 to 2.4 s.
    struct SettlePlan
    {
        double from = 0;
        double to = 0;
        double duration = 0;
    };
    static SettlePlan planSettle(double angle);
    // The settle's ease-out, cubic Bézier (0.4, 0), (0.2, 1).
    static double settleEasing(double progress);

private:
    struct Rotation
    {
        double startAngle = 0;
        double beginTime = 0;
        std::optional<double> pausedAt; // elapsed seconds frozen while paused
    };
    struct Settle
    {
        SettlePlan plan;
        double beginTime = 0;
    };
    std::optional<Rotation> m_rotation;
    std::optional<Settle> m_settle;
};

// The disc view's state apart from drawing: the look, the artwork label,
// which texture is shown or wanted, crossfades and the spin rules.
class VinylDiscModel
{
public:
    static constexpr double textureFadeSeconds = 0.28;

    // What the view must see before the record may turn.
    struct Visibility
    {
        bool hasWindow = false;
        bool windowVisible = false; // exposed and not minimised
        bool viewVisible = false; // neither it nor an ancestor hidden
        double width = 0;
        double height = 0;
    };

    // Returns whether anything changed (the texture must be fetched again).
    // Classic ignores the artwork; the artwork counts by identity.
    bool setAppearance(VinylAppearance appearance, const QImage& artwork, bool crossfade);
    void setSettlesOnStop(bool settles) { m_settlesOnStop = settles; }
    void setSpinning(bool spinning) { m_isSpinning = spinning; }

    VinylAppearance appearance() const { return m_appearance; }
    const QImage& artwork() const { return m_artwork; }
    bool isSpinning() const { return m_isSpinning; }
    bool settlesOnStop() const { return m_settlesOnStop; }
    int texturePixelSize() const { return m_texturePixelSize; }
    bool textureNeedsUpdate() const { return m_textureNeedsUpdate; }
    bool labelVisible() const { return m_appearance == VinylAppearance::colorful; }

    static double labelDiameter(double side) { return 0.34 * side; }
    static double spindleDiameter(double side) { return 0.018 * side; }

    struct TextureRequest
    {
        int pixelSize = 0;
        VinylAppearance appearance = VinylAppearance::classic;
        QImage artwork;
    };
    // The texture to fetch for a side length, or none when the shown one
    // still fits (or the view is 8 points or smaller).
    std::optional<TextureRequest> textureRequest(double side, double backingScale) const;
    // Whether an answer still matches what is wanted now; a stale one is
    // dropped.
    bool isCurrent(const TextureRequest& request) const;
    // Records a texture as shown; returns whether it fades in over the old
    // one (only when asked for and the pixel size is unchanged).
    bool textureShown(const TextureRequest& request, bool hadTexture, double now);
    // 0…1 while a texture fade runs, else none.
    std::optional<double> textureFadeProgress(double now) const;

    static bool canAnimate(bool spinning, const Visibility& visibility);
    // Starts, pauses, resumes or settles the rotor for the current state.
    void updateSpinState(const Visibility& visibility, double now);

    VinylRotor& rotor() { return m_rotor; }
    const VinylRotor& rotor() const { return m_rotor; }
    // Whether the view needs frames now (turning, settling or fading).
    bool isAnimating(double now) const;

private:
    VinylAppearance m_appearance = VinylAppearance::classic;
    QImage m_artwork;
    int m_texturePixelSize = 0;
    bool m_textureNeedsUpdate = false;
    bool m_crossfadeNextTexture = false;
    bool m_settlesOnStop = false;
    bool m_isSpinning = false;
    std::optional<double> m_fadeBegin;
    VinylRotor m_rotor;
};

} // namespace sorvi
