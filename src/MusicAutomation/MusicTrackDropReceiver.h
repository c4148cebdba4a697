#pragma once

#include "MusicAutomation/MusicTrackDropPayload.h"

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class DropPasteboard;
}

// What the home window asks of its drop target: whether drops are taken and
// whom to tell about hovering and drops.
struct MusicTrackDropReceiver
{
    bool isEnabled = true;
    std::function<void(bool)> onHoverChanged;
    std::function<void(const MusicTrackDropPayload&)> onPerformDrop;
};

// The drop target's memory of the current drag. A drag is known by its
// sequence number (the drop view counts drag entries), so its pasteboard
// types are examined once however often it moves; the window hears exactly
// one hover change per edge.
class MusicTrackDropCoordinator
{
public:
    explicit MusicTrackDropCoordinator(MusicTrackDropReceiver parent = {})
        : m_parent(std::move(parent))
    { }

    void setParent(MusicTrackDropReceiver parent) { m_parent = std::move(parent); }
    const MusicTrackDropReceiver& parent() const { return m_parent; }

    // Whether the drag is acceptable (enter, move, prepare).
    bool updateHover(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard);
    // Whether the drop was taken; onPerformDrop hears of it at most once.
    bool performDrop(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard);
    // The drag left or ended.
    void resetDrag();

    std::optional<qint64> activeDragSequenceNumber() const { return m_activeDragSequenceNumber; }
    bool lastReportedHover() const { return m_lastReportedHover; }

private:
    bool eligibility(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard);
    void clearHover();
    void forgetDrag();

    MusicTrackDropReceiver m_parent;
    std::optional<qint64> m_activeDragSequenceNumber;
    bool m_activeDragIsEligible = false;
    bool m_lastReportedHover = false;
};

} // namespace sorvi
