#include "Common/Widgets/SorviSheetHeader.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvi {

SheetHeaderIcon::SheetHeaderIcon(const QString& systemImage, QColor tint, QWidget* parent)
    : QWidget(parent)
    , m_systemImage(systemImage)
    , m_tint(std::move(tint))
{
    setFixedSize(64, 64);
}

void SheetHeaderIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor circle = m_tint;
    circle.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(rect());
    const QIcon icon = QIcon::fromTheme(m_systemImage);
    const QRect symbol(18, 18, 28, 28);
    if (!icon.isNull()) {
        icon.paint(&painter, symbol);
        return;
    }
    // No themed symbol: a filled dot in the tint keeps the header balanced.
    painter.setBrush(m_tint);
    painter.drawEllipse(symbol.adjusted(6, 6, -6, -6));
}

SorviSheetHeader::SorviSheetHeader(
    const QString& systemImage, QColor tint, const QString& title, std::optional<QString> message, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* icon = new SheetHeaderIcon(systemImage, tint, this);
    icon->setAccessibleName(QString());
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(title, this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.55);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    if (message) {
        m_message = new QLabel(*message, this);
        m_message->setAlignment(Qt::AlignHCenter);
        m_message->setWordWrap(true);
        m_message->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_message);
    }
}

AppWindowBackground::AppWindowBackground(QWidget* parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
}

} // namespace sorvi
