#include "DamageRepair/Window/DamageRepairWindowController.h"

#include <algorithm>

namespace sorvi {

DamageRepairWindowController::DamageRepairWindowController(
    std::unique_ptr<DamageRepairWindowSession> session, DamageRepairSheetServices services)
    : m_session(std::move(session))
    , m_sheet(std::make_unique<DamageRepairSheet>(*m_session, std::move(services)))
{ }

DamageRepairWindowController::~DamageRepairWindowController()
{
    // The sheet refers to the session: it goes first.
    m_sheet.reset();
}

bool DamageRepairWindowController::shouldClose()
{
    if (!m_session->preventsClose())
        return true;
    beep();
    return false;
}

void DamageRepairWindowController::finishSession()
{
    if (!m_session->didComplete()) {
        m_sheet->close();
        m_session->finish();
    }
    if (didClose)
        didClose();
}

QSize DamageRepairWindowController::contentSize(DamageRepairMode mode)
{
    return mode == DamageRepairMode::repair ? QSize(960, 680) : QSize(920, 620);
}

QRect DamageRepairWindowController::clampedFrame(const QRect& frame, const QRect& visible)
{
    if (visible.isEmpty() || visible.contains(frame))
        return frame;
    const int dx = std::min(visible.width() / 4, 24);
    const int dy = std::min(visible.height() / 4, 24);
    const QRect inset = visible.adjusted(dx, dy, -dx, -dy);
    if (inset.width() <= 0 || inset.height() <= 0)
        return frame;
    const int width = std::min(frame.width(), inset.width());
    const int height = std::min(frame.height(), inset.height());
    const int right = inset.x() + inset.width();
    const int bottom = inset.y() + inset.height();
    const int x = std::min(right - width, std::max(frame.x(), inset.x()));
    const int y = std::min(bottom - height, std::max(frame.y(), inset.y()));
    return {x, y, width, height};
}

} // namespace sorvi
