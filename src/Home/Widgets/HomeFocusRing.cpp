#include "Home/Widgets/HomeFocusRing.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

namespace sorvi {
namespace {
constexpr int RingGap = 3;
} // namespace

HomeFocusRing::HomeFocusRing(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    parent->setProperty(FocusRingOverlayProperty, true);
    // Focus events reach only the focused widget: the ring hears them all
    // to learn why focus moved.
    qApp->installEventFilter(this);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
}

HomeFocusRing::~HomeFocusRing() { qApp->removeEventFilter(this); }

void HomeFocusRing::follow(QWidget* now)
{
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = now;
    if (m_target)
        m_target->installEventFilter(this);
    raise();
    update();
}

bool HomeFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !parentWidget()->isAncestorOf(widget))
            break;
        // Only a focus the keyboard moved is shown, not a click's or the
        // window's own.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        follow(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ? widget : nullptr);
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_target)
            follow(nullptr);
        break;
    case QEvent::Resize:
        if (watched == parentWidget())
            setGeometry(parentWidget()->rect());
        if (watched == m_target)
            update();
        break;
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == m_target)
            update();
        break;
    case QEvent::MouseButtonPress:
        // Clicked after a Tab: the ring goes.
        if (watched == m_target)
            follow(nullptr);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QRect HomeFocusRing::ringRect() const
{
    if (!m_target || !m_target->isVisible())
        return {};
    const QRect inParent(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
    return inParent.adjusted(-RingGap, -RingGap, RingGap, RingGap);
}

void HomeFocusRing::paintEvent(QPaintEvent*)
{
    const QRect ring = ringRect();
    if (ring.isEmpty())
        return;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(ring), 14);
}

} // namespace sorvi
