#include "Services/Widgets/AboutView.h"

#include "platform/BuildInfo.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvi {

AboutView::AboutView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutView"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* name = new QLabel(QStringLiteral("Sorvi"), this);
    QFont font = name->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    layout->addWidget(name, 0, Qt::AlignCenter);
    const QString version = platform::infoValue(QString::fromLatin1(platform::InfoKey::ShortVersion)).toString();
    const QString build = platform::infoValue(QString::fromLatin1(platform::InfoKey::Version)).toString();
    layout->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(version, build), this), 0, Qt::AlignCenter);
    layout->addStretch();
}

} // namespace sorvi
