#include "platform/Widgets/StatusIcons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace sorvi::platform {

QIcon musicNoteListIcon()
{
    const QIcon themed = QIcon::fromTheme(
        QStringLiteral("folder-music-symbolic"), QIcon::fromTheme(QStringLiteral("audio-x-generic-symbolic")));
    if (!themed.isNull())
        return themed;
    QIcon drawn;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setPixelSize(size - 2);
        painter.setFont(font);
        painter.setPen(QColor(0x44, 0x44, 0x44));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(0x266B)));
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

} // namespace sorvi::platform
