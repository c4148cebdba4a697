#include "Common/Widgets/SorviGlassPromptButtons.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QAction>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {
QPushButton* makePromptButton(const QString& title, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    adaptiveButtonStyle(button, prominent);
    button->setMinimumHeight(44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    return button;
}

void bindKey(QPushButton* button, const QKeySequence& key)
{
    auto* action = new QAction(button);
    // The keypad's Enter answers wherever Return does.
    if (key == QKeySequence(Qt::Key_Return))
        action->setShortcuts({key, QKeySequence(Qt::Key_Enter)});
    else
        action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, button, &QPushButton::click);
    button->addAction(action);
}
} // namespace

SorviGlassPromptButtons::SorviGlassPromptButtons(QString primaryTitle, std::function<void()> onPrimary,
    std::optional<QString> secondaryTitle, std::function<void()> onSecondary, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_primary = makePromptButton(primaryTitle, true, this);
    connect(m_primary, &QPushButton::clicked, this, [onPrimary] {
        if (onPrimary)
            onPrimary();
    });
    bindKey(m_primary, QKeySequence(secondaryTitle ? Qt::Key_Return : Qt::Key_Escape));
    layout->addWidget(m_primary);

    if (secondaryTitle && onSecondary) {
        m_secondary = makePromptButton(*secondaryTitle, false, this);
        connect(m_secondary, &QPushButton::clicked, this, [onSecondary] { onSecondary(); });
        bindKey(m_secondary, QKeySequence(Qt::Key_Escape));
        layout->addWidget(m_secondary);
    }
}

} // namespace sorvi
