/*
 * Computes the record's angle from the time passed in, and decides when it turns, which texture it
 * needs and when a new one fades in. No timer runs here: angle and fade progress are worked out
 * afresh from stored start times. updateSpinState drives the rotor, which holds a rotation or a
 * settle but never both. For textures, setAppearance marks one as wanted, textureRequest describes
 * it, isCurrent checks the answer and textureShown records it.
 */
#include "Home/Visuals/VinylDiscModel.h"

#include "Home/Visuals/VinylTexture.h"

#include <QEasingCurve>

#include <cmath>
#include <numbers>

namespace sorvi {
namespace {
constexpr double twoPi = 2 * std::numbers::pi;
constexpr double minimumAnimatedSide = 8;
} // namespace

VinylRotor::State VinylRotor::state(double now) const
{
    if (m_rotation)
        return m_rotation->pausedAt ? State::paused : State::spinning;
    // A settle past its duration already counts as rest, even before advance() drops it.
    if (m_settle && now < m_settle->beginTime + m_settle->plan.duration)
        return State::settling;
    return State::rest;
}

double VinylRotor::angle(double now) const
{
    if (m_rotation) {
        // pausedAt holds elapsed seconds, not a clock time, so a paused angle does not depend on
        // now.
        const double elapsed = m_rotation->pausedAt ? *m_rotation->pausedAt : now - m_rotation->beginTime;
        // Whole turns drop out: 20 s elapsed leaves 4 of 16 s, a quarter turn below startAngle.
        const double turns = std::fmod(std::max(elapsed, 0.0), turnSeconds) / turnSeconds;
        return m_rotation->startAngle - twoPi * turns;
    }
    if (m_settle) {
        const SettlePlan& plan = m_settle->plan;
        // A zero duration counts as finished, which avoids a division by zero.
        const double progress = plan.duration > 0 ? (now - m_settle->beginTime) / plan.duration : 1;
        if (progress >= 1)
            return plan.to;
        return plan.from + (plan.to - plan.from) * settleEasing(std::max(progress, 0.0));
    }
    return 0;
}

double VinylRotor::foldAngle(double radians)
{
    // fmod keeps the sign, so positive results are moved down a turn: π/2 becomes −3π/2, while −5π
    // becomes −π.
    const double x = std::fmod(radians, twoPi);
    return x > 0 ? x - twoPi : x;
}

double VinylRotor::currentAngle(double now) const { return foldAngle(angle(now)); }

void VinylRotor::start(double now)
{
    // A settle under way hands its angle on, so the record does not jump.
    const double startAngle = m_settle ? currentAngle(now) : 0;
    m_settle.reset();
    m_rotation = Rotation{startAngle, now, std::nullopt};
}

void VinylRotor::pause(double now)
{
    if (m_rotation && !m_rotation->pausedAt)
        m_rotation->pausedAt = now - m_rotation->beginTime;
}

void VinylRotor::resume(double now)
{
    if (m_rotation && m_rotation->pausedAt) {
        // Moves the begin time so that the elapsed time carries on: paused after 5 s and resumed
        // at 100, the rotation counts from 95.
        m_rotation->beginTime = now - *m_rotation->pausedAt;
        m_rotation->pausedAt.reset();
    }
}

VinylRotor::SettlePlan VinylRotor::planSettle(double angle)
{
    // For a folded angle this is the way left to −2π. Less than half a turn gets a whole turn
    // more: −π/2 has 3π/2 left and ends at −2π after 1.8 s, while −3π/2 has only π/2 left, so it
    // ends at −4π after 2.2 s.
    double remaining = angle + twoPi;
    if (remaining < std::numbers::pi)
        remaining += twoPi;
    return {angle, angle - remaining, remaining * 0.4 / std::numbers::pi + 1.2};
}

double VinylRotor::settleEasing(double progress)
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

void VinylRotor::settle(double now, bool animated)
{
    if (!m_rotation)
        return;
    // Must be read before the rotation is dropped, since angle() would then give 0.
    const double a = currentAngle(now);
    m_rotation.reset();
    m_settle.reset();
    if (!animated)
        return;
    m_settle = Settle{planSettle(a), now};
}

void VinylRotor::advance(double now)
{
    if (m_settle && now >= m_settle->beginTime + m_settle->plan.duration)
        m_settle.reset();
}

bool VinylDiscModel::setAppearance(VinylAppearance appearance, const QImage& artwork, bool crossfade)
{
    const QImage shown = appearance == VinylAppearance::colorful ? artwork : QImage();
    // Copies of one QImage share a cache key; the same picture loaded twice does not and counts as
    // a change.
    if (appearance == m_appearance && shown.cacheKey() == m_artwork.cacheKey())
        return false;
    m_appearance = appearance;
    m_artwork = shown;
    m_textureNeedsUpdate = true;
    m_crossfadeNextTexture = crossfade;
    return true;
}

std::optional<VinylDiscModel::TextureRequest> VinylDiscModel::textureRequest(double side, double backingScale) const
{
    // Written as a negation so that a NaN side is turned away too.
    if (!(side > minimumAnimatedSide))
        return std::nullopt;
    const int pixelSize = vinylTexturePixelSize(side, backingScale);
    if (pixelSize == m_texturePixelSize && !m_textureNeedsUpdate)
        return std::nullopt;
    return TextureRequest{pixelSize, m_appearance, m_artwork};
}

bool VinylDiscModel::isCurrent(const TextureRequest& request) const
{
    // The pixel size is not compared, so an answer for an earlier size still passes;
    // textureRequest then asks again for the size now needed.
    return request.appearance == m_appearance && request.artwork.cacheKey() == m_artwork.cacheKey();
}

bool VinylDiscModel::textureShown(const TextureRequest& request, bool hadTexture, double now)
{
    // Has to be worked out before the fields it reads are overwritten below.
    const bool fade = m_crossfadeNextTexture && request.pixelSize == m_texturePixelSize && hadTexture;
    m_texturePixelSize = request.pixelSize;
    m_textureNeedsUpdate = false;
    m_crossfadeNextTexture = false;
    if (fade)
        m_fadeBegin = now;
    else
        m_fadeBegin.reset();
    return fade;
}

std::optional<double> VinylDiscModel::textureFadeProgress(double now) const
{
    if (!m_fadeBegin)
        return std::nullopt;
    const double progress = (now - *m_fadeBegin) / textureFadeSeconds;
    // A finished fade reads as none although m_fadeBegin stays set.
    if (progress >= 1)
        return std::nullopt;
    return std::max(progress, 0.0);
}

bool VinylDiscModel::canAnimate(bool spinning, const Visibility& v)
{
    return spinning && v.hasWindow && v.windowVisible && v.viewVisible && v.width > minimumAnimatedSide
        && v.height > minimumAnimatedSide;
}

void VinylDiscModel::updateSpinState(const Visibility& visibility, double now)
{
    // A stop that settles is tested first, so it also ends a paused rotation; out of sight, the
    // record goes straight back to 0. In the other cases a rotation only pauses or resumes, and
    // without one start() also takes over from a running settle.
    const bool animatable = canAnimate(m_isSpinning, visibility);
    if (m_rotor.hasRotation()) {
        if (!m_isSpinning && m_settlesOnStop)
            m_rotor.settle(now, visibility.hasWindow && visibility.windowVisible && visibility.viewVisible);
        else if (animatable && m_rotor.isPaused())
            m_rotor.resume(now);
        else if (!animatable && !m_rotor.isPaused())
            m_rotor.pause(now);
    } else if (animatable) {
        m_rotor.start(now);
    }
}

bool VinylDiscModel::isAnimating(double now) const
{
    const VinylRotor::State state = m_rotor.state(now);
    return state == VinylRotor::State::spinning || state == VinylRotor::State::settling
        || textureFadeProgress(now).has_value();
}

} // namespace sorvi
