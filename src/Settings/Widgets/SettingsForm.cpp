#include "Settings/Widgets/SettingsForm.h"

#include "Common/Localization.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvi::form {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QFont sizedFont(const QWidget* widget, int pixelSize, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setSecondary(QLabel* label, bool secondary)
{
    QPalette palette = label->parentWidget() ? label->parentWidget()->palette() : label->palette();
    if (secondary) {
        QColor colour = palette.color(QPalette::WindowText);
        colour.setAlphaF(0.6);
        palette.setColor(QPalette::WindowText, colour);
    }
    label->setPalette(palette);
}

QLabel* noteLabel(const QString& content, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setFont(sizedFont(parent, 11));
    setSecondary(label, true);
    return label;
}

namespace {

class EnabledStateFollower final : public QObject
{
public:
    EnabledStateFollower(QWidget* follower, QWidget* control)
        : QObject(follower)
        , m_follower(follower)
    {
        control->installEventFilter(this);
        follower->setEnabled(control->isEnabled());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            m_follower->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    QWidget* m_follower;
};

} // namespace

void followEnabledState(QWidget* follower, QWidget* control) { new EnabledStateFollower(follower, control); }

QWidget* row(const QString& title, QWidget* control, QWidget* parent, ControlWidth width)
{
    auto* widget = new QWidget(parent);
    widget->setMinimumHeight(RowMinimumHeight);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* label = new QLabel(title, widget);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    const bool expanding = width == ControlWidth::expanding;
    layout->addStretch(expanding ? 0 : 1);
    control->setParent(widget);
    if (expanding)
        control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
    layout->addWidget(control, expanding ? 1 : 0, Qt::AlignVCenter);
    if (qobject_cast<QCheckBox*>(control))
        followEnabledState(label, control);
    return widget;
}

QCheckBox* toggle(const QString& title, QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(title);
    return box;
}

void setEnabledKeepingFocus(QWidget* control, bool enabled)
{
    static constexpr auto Parked = "sorviFocusParked";
    QWidget* row = control->parentWidget();
    if (!enabled && row && control->hasFocus()) {
        row->setFocus(Qt::OtherFocusReason);
        control->setProperty(Parked, true);
    }
    control->setEnabled(enabled);
    if (enabled && control->property(Parked).toBool()) {
        control->setProperty(Parked, false);
        // Unless the user has moved on meanwhile.
        if (row && row->hasFocus())
            control->setFocus(Qt::OtherFocusReason);
    }
}

Section section(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* group = new QFrame(widget);
    group->setObjectName(QStringLiteral("settingsFormGroup"));
    group->setStyleSheet(
        QStringLiteral("QFrame#settingsFormGroup { background-color: rgba(128, 128, 128, 24); border-radius: 8px; }"));
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(12, 4, 12, 4);
    rows->setSpacing(2);
    layout->addWidget(group);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 0, 12, 0);
    footer->setSpacing(6);
    layout->addLayout(footer);
    return {widget, rows, footer};
}

} // namespace sorvi::form
