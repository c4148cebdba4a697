/*
 * Decides whether a drag is accepted, reports hover changes to the parent and hands it the parsed
 * payload on a drop. Hovering and dropping share one cached eligibility per drag sequence number,
 * and the last reported hover state keeps callbacks to real changes.
 */
#include "MusicAutomation/MusicTrackDropReceiver.h"

#include "platform/DropPasteboard.h"

namespace sorvi {

bool MusicTrackDropCoordinator::eligibility(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard)
{
    // The type list is examined once per sequence number; repeated hover updates reuse the answer
    // until the number changes or forgetDrag clears it.
    if (m_activeDragSequenceNumber != sequenceNumber) {
        m_activeDragSequenceNumber = sequenceNumber;
        m_activeDragIsEligible = MusicTrackDropPayload::isEligible(pasteboard);
    }
    return m_activeDragIsEligible;
}

void MusicTrackDropCoordinator::clearHover()
{
    if (!m_lastReportedHover)
        return;
    // Cleared before the callback, so a nested call returns early.
    m_lastReportedHover = false;
    if (m_parent.onHoverChanged)
        m_parent.onHoverChanged(false);
}

void MusicTrackDropCoordinator::forgetDrag()
{
    m_activeDragSequenceNumber.reset();
    m_activeDragIsEligible = false;
}

bool MusicTrackDropCoordinator::updateHover(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard)
{
    if (!m_parent.isEnabled) {
        clearHover();
        return false;
    }
    const bool eligible = eligibility(sequenceNumber, pasteboard);
    if (eligible != m_lastReportedHover) {
        m_lastReportedHover = eligible;
        if (m_parent.onHoverChanged)
            m_parent.onHoverChanged(eligible);
    }
    return eligible;
}

bool MusicTrackDropCoordinator::performDrop(qint64 sequenceNumber, const platform::DropPasteboard& pasteboard)
{
    if (m_parent.isEnabled && eligibility(sequenceNumber, pasteboard)) {
        clearHover();
        const MusicTrackDropPayload payload = MusicTrackDropPayload::parse(pasteboard);
        // Eligibility looked only at types, so a generic drag must also have yielded an ID or URL;
        // Music types suffice alone.
        const bool usable = payload.containsMusicMetadataType || payload.containsMusicMarkerType
            || !payload.persistentIDs.isEmpty() || !payload.trackIDs.isEmpty() || !payload.storeURLs.isEmpty();
        if (!usable)
            return false;
        if (m_parent.onPerformDrop)
            m_parent.onPerformDrop(payload);
        return true;
    }
    forgetDrag();
    clearHover();
    return false;
}

void MusicTrackDropCoordinator::resetDrag()
{
    forgetDrag();
    clearHover();
}

} // namespace sorvi
