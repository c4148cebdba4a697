#include "MusicAutomation/Widgets/MusicTrackDropView.h"

#include "platform/DropPasteboard.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace sorvi {

MusicTrackDropView::MusicTrackDropView(MusicTrackDropReceiver receiver, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setReceiver(std::move(receiver));
}

void MusicTrackDropView::setReceiver(MusicTrackDropReceiver receiver)
{
    setAcceptDrops(receiver.isEnabled);
    m_coordinator.setParent(std::move(receiver));
}

void MusicTrackDropView::answerHover(QDropEvent* event)
{
    const platform::MimeDropPasteboard pasteboard(event->mimeData());
    if (m_coordinator.updateHover(m_dragEntries, pasteboard)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MusicTrackDropView::dragEnterEvent(QDragEnterEvent* event)
{
    ++m_dragEntries;
    answerHover(event);
}

void MusicTrackDropView::dragMoveEvent(QDragMoveEvent* event) { answerHover(event); }

void MusicTrackDropView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_coordinator.resetDrag();
    event->accept();
}

void MusicTrackDropView::dropEvent(QDropEvent* event)
{
    const platform::MimeDropPasteboard pasteboard(event->mimeData());
    if (m_coordinator.performDrop(m_dragEntries, pasteboard)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // Qt ends the drag here; nothing more comes for it.
    m_coordinator.resetDrag();
}

} // namespace sorvi
