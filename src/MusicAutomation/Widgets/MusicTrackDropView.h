#pragma once

#include "MusicAutomation/MusicTrackDropReceiver.h"

#include <QWidget>

namespace sorvi {

// The home window's invisible drop target: lays over the content, draws
// nothing, and passes Qt's drag events to a MusicTrackDropCoordinator. Qt
// drags have no sequence number, so each drag entry counts as a new drag.
class MusicTrackDropView : public QWidget
{
    Q_OBJECT

public:
    explicit MusicTrackDropView(MusicTrackDropReceiver receiver, QWidget* parent = nullptr);

    // The window's latest wishes; a disabled view accepts no drops at all.
    void setReceiver(MusicTrackDropReceiver receiver);
    bool isEnabledForDrops() const { return acceptDrops(); }
    const MusicTrackDropCoordinator& coordinator() const { return m_coordinator; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void answerHover(QDropEvent* event);

    MusicTrackDropCoordinator m_coordinator;
    qint64 m_dragEntries = 0;
};

} // namespace sorvi
