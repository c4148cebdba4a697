#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace sorvi {

// The icon, title and optional message at the head of a sheet.
class SorviSheetHeader : public QWidget
{
    Q_OBJECT

public:
    SorviSheetHeader(const QString& systemImage, QColor tint, const QString& title,
        std::optional<QString> message = std::nullopt, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // Null without a message.
    QLabel* messageLabel() const { return m_message; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
};

// The icon of a sheet header: the symbol over a circle in its tint.
class SheetHeaderIcon : public QWidget
{
    Q_OBJECT

public:
    SheetHeaderIcon(const QString& systemImage, QColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemImage;
    QColor m_tint;
};

// The solid window background behind the settings window, the schedule
// sheet and the About window.
class AppWindowBackground : public QWidget
{
    Q_OBJECT

public:
    explicit AppWindowBackground(QWidget* parent = nullptr);
};

} // namespace sorvi
