#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace sorvi {

// The primary and optional secondary button at the foot of a prompt, in the
// glass capsule look. The secondary button appears only with both its title
// and its action. Return triggers the primary button when a secondary title
// is given; otherwise the primary button answers Escape.
class SorviGlassPromptButtons : public QWidget
{
    Q_OBJECT

public:
    SorviGlassPromptButtons(QString primaryTitle, std::function<void()> onPrimary,
        std::optional<QString> secondaryTitle = std::nullopt, std::function<void()> onSecondary = {},
        QWidget* parent = nullptr);

    QPushButton* primaryButton() const { return m_primary; }
    // Null when no secondary button is shown.
    QPushButton* secondaryButton() const { return m_secondary; }

private:
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
};

} // namespace sorvi
