/*
 * Builds the toolbar's button list from three state flags and decides how the hover highlight
 * reacts to the pointer. The lens keeps the reported frames, its last rect and a visibility flag;
 * pointerMoved and hoverEnded change that state and return an Update that tells the caller what to
 * animate. Frames have to be reported before pointer moves have an effect.
 */
#include "Home/Visuals/HomeToolbarModel.h"

#include <cmath>
#include <limits>

namespace sorvi {

QList<HomeToolbarButtonSpec> homeToolbarButtons(bool isRunning, bool historyDisabled, bool regroupRunning)
{
    using A = HomeToolbarAction;
    return {
        {0, regroupRunning ? QStringLiteral("regroup_running") : QStringLiteral("home_quick_trigger_regroup"),
            QStringLiteral("square.3.layers.3d.down.left"), regroupRunning, !isRunning && !regroupRunning,
            A::triggerRegroup},
        {0, QStringLiteral("home_quick_metadata_repair"),
            QStringLiteral("arrow.triangle.2.circlepath.doc.on.clipboard"), false, true, A::metadataRepair},
        {0, QStringLiteral("modification_history_button"), QStringLiteral("clock.arrow.circlepath"), false,
            !historyDisabled, A::history},
        {1, QStringLiteral("button_help"), QStringLiteral("questionmark.circle"), false, true, A::help},
        {1, QStringLiteral("button_settings"), QStringLiteral("gearshape"), false, true, A::settings},
    };
}

void HomeToolbarLens::report(const QMap<QString, HomeToolbarItemFrame>& frames)
{
    // Buttons missing from this report keep their earlier frame, so they can report one at a time.
    for (auto it = frames.begin(); it != frames.end(); ++it)
        m_frames.insert(it.key(), it.value());
}

HomeToolbarLens::Update HomeToolbarLens::hoverEnded(bool reduceMotion)
{
    m_lensVisible = false;
    return {Change::hide, !reduceMotion};
}

HomeToolbarLens::Update HomeToolbarLens::pointerMoved(double x, bool reduceMotion)
{
    if (m_frames.isEmpty())
        return {};
    // The nearest horizontal centre; on a tie the leftmost button.
    const HomeToolbarItemFrame* picked = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const HomeToolbarItemFrame& frame : m_frames) {
        const double distance = std::abs(frame.rect.center().x() - x);
        // With centres at 10 and 30 and x = 20, both are 10 away and the smaller left edge wins,
        // whatever the map's key order.
        if (distance < best || (distance == best && picked && frame.rect.left() < picked->rect.left())) {
            best = distance;
            picked = &frame;
        }
    }
    if (!picked->isEnabled) {
        if (!m_lensVisible)
            return {};
        // m_lensRect keeps its old value, but with the lens hidden the next enabled button gives
        // appear, not slide.
        m_lensVisible = false;
        return {Change::hide, !reduceMotion};
    }
    // Moves within one button change nothing; a new layout changes the rect and so moves the lens.
    if (m_lensVisible && m_lensRect == picked->rect)
        return {};
    m_lensRect = picked->rect;
    if (m_lensVisible && !reduceMotion)
        return {Change::slide, true};
    m_lensVisible = true;
    return {Change::appear, !reduceMotion};
}

} // namespace sorvi
