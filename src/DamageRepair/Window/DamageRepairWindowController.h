#pragma once

#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

namespace sorvi {

// The window of one review session as the coordinator and the opener see
// it: owns the session and its sheet, refuses to close while a repair runs,
// and reports the final candidates once. The window itself is the
// subclass's (the widgets layer); tests use a headless one.
class DamageRepairWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr QSize MinimumContentSize{840, 620};

    DamageRepairWindowController(std::unique_ptr<DamageRepairWindowSession> session,
        DamageRepairSheetServices services = liveDamageRepairSheetServices());
    ~DamageRepairWindowController() override;

    DamageRepairWindowSession& session() const { return *m_session; }
    DamageRepairSheet& sheet() const { return *m_sheet; }

    // Called after the window closed; the opener sets it.
    std::function<void()> didClose;

    // Brings the window forward (the focus sequence).
    virtual void focus() = 0;
    // windowShouldClose: false, with the system beep, while a repair runs.
    bool shouldClose();
    // windowWillClose: once, completes the session; then didClose.
    void finishSession();

    static QSize contentSize(DamageRepairMode mode);
    // A restored frame pulled back onto the screen's visible frame, at most
    // 24 points (or a quarter of the screen) from its edges; a frame already
    // inside stays as it is.
    static QRect clampedFrame(const QRect& frame, const QRect& visible);

protected:
    virtual void beep() { }

private:
    std::unique_ptr<DamageRepairWindowSession> m_session;
    std::unique_ptr<DamageRepairSheet> m_sheet;
};

} // namespace sorvi
