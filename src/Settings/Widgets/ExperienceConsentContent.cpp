#include "Settings/Widgets/ExperienceConsentContent.h"

#include "Common/Localization.h"
#include "Settings/Widgets/SetupSymbols.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

QLabel* wrappedLabel(const QString& key, QWidget* parent, bool secondary)
{
    auto* label = new QLabel(localizedString(key), parent);
    label->setWordWrap(true);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

ExperienceConsentContent::ExperienceConsentContent(bool isOn, bool showsOptionalNote, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(8);
    m_toggle = new QCheckBox(localizedString(QStringLiteral("experience.enroll")), this);
    m_toggle->setChecked(isOn);
    toggleRow->addWidget(m_toggle);
    toggleRow->addWidget(
        new SetupSymbol(QStringLiteral("chart.line.uptrend.xyaxis"), palette().color(QPalette::WindowText), 16, this));
    toggleRow->addStretch(1);
    layout->addLayout(toggleRow);
    connect(m_toggle, &QCheckBox::toggled, this, &ExperienceConsentContent::toggled);

    if (showsOptionalNote) {
        QLabel* note = wrappedLabel(QStringLiteral("experience.optional"), this, true);
        note->setObjectName(QStringLiteral("optionalNote"));
        layout->addWidget(note);
    }
    layout->addWidget(wrappedLabel(QStringLiteral("experience.summary"), this, false));

    m_detailsButton = new QToolButton(this);
    m_detailsButton->setText(localizedString(QStringLiteral("experience.privacy_details")));
    m_detailsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_detailsButton->setArrowType(Qt::RightArrow);
    m_detailsButton->setCheckable(true);
    m_detailsButton->setAutoRaise(true);
    layout->addWidget(m_detailsButton);

    m_details = new QWidget(this);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(16, 0, 0, 0);
    details->setSpacing(6);
    for (const char* key : {"experience.scope", "experience.exclusions", "experience.retention", "experience.control"})
        details->addWidget(wrappedLabel(QString::fromLatin1(key), m_details, true));
    m_details->setVisible(false);
    layout->addWidget(m_details);
    connect(m_detailsButton, &QToolButton::toggled, this, [this](bool expanded) {
        m_detailsButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        m_details->setVisible(expanded);
    });
}

bool ExperienceConsentContent::isOn() const { return m_toggle->isChecked(); }
void ExperienceConsentContent::setOn(bool on) { m_toggle->setChecked(on); }
bool ExperienceConsentContent::showsDetails() const { return m_detailsButton->isChecked(); }

} // namespace sorvi
