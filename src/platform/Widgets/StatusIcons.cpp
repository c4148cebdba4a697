#include "platform/Widgets/StatusIcons.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace sorvi::platform {
namespace {

// The note drawn with the system font, only when a size of it is first
// asked for: finding a font with the note in it takes a while, and the icon
// is made before the first window is painted.
class DrawnNoteIconEngine : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter->font();
        font.setPixelSize(std::max(1, std::min(rect.width(), rect.height()) - 2));
        painter->setFont(font);
        painter->setPen(QColor(0x44, 0x44, 0x44));
        painter->drawText(rect, Qt::AlignCenter, QString(QChar(0x266B)));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new DrawnNoteIconEngine; }
};

} // namespace

QIcon musicNoteListIcon()
{
    const QIcon themed = QIcon::fromTheme(
        QStringLiteral("folder-music-symbolic"), QIcon::fromTheme(QStringLiteral("audio-x-generic-symbolic")));
    if (!themed.isNull())
        return themed;
    return QIcon(new DrawnNoteIconEngine);
}

} // namespace sorvi::platform
