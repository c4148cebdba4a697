#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QLabel;

namespace sorvi {

class SetupSymbol;
class SetupWizard;

// A rounded, clickable card of the setup wizard: a light surface, a border
// that subclasses colour, hover tracking and a dimmer look while pressed.
class SetupCard : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SetupCard(QWidget* parent = nullptr);
    bool isHovering() const { return m_hovering; }
    // Clear when the card shows no border.
    virtual QColor borderColor() const = 0;
    virtual double borderWidth() const = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovering = false;
};

// The large choice card of the mode and write-mode pages. Recommendation
// drives its colours, selection only its border.
class ModeCard : public SetupCard
{
    Q_OBJECT

public:
    ModeCard(const QString& title, const QString& icon, const QString& description, bool isRecommended, bool isSelected,
        QWidget* parent = nullptr);

    bool isRecommended() const { return m_isRecommended; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    // The "recommended" badge; a hidden placeholder of the same size on a
    // card that is not recommended, so both cards of a page line up.
    QLabel* badge() const { return m_badge; }

    QColor borderColor() const override;
    double borderWidth() const override;

private:
    bool m_isRecommended;
    bool m_isSelected;
    QLabel* m_badge = nullptr;
};

// One target language: a title and a switch on a card bordered while on.
class SetupLanguageToggleCard : public SetupCard
{
    Q_OBJECT

public:
    SetupLanguageToggleCard(const QString& title, QColor accentColor, QWidget* parent = nullptr);

    QColor borderColor() const override;
    double borderWidth() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accentColor;
};

// One Han-family mode: a selection mark, its title and its summary if any.
class HanFamilyOptionButton : public SetupCard
{
    Q_OBJECT

public:
    HanFamilyOptionButton(const QString& raw, const QString& title, const QString& summary, QWidget* parent = nullptr);

    QString raw() const { return m_raw; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    // Null for an option without a summary.
    QLabel* summaryLabel() const { return m_summary; }

    QColor borderColor() const override;
    double borderWidth() const override;

private:
    QString m_raw;
    bool m_isSelected = false;
    SetupSymbol* m_mark = nullptr;
    QLabel* m_summary = nullptr;
};

// The page of the wizard's current step, reading and writing its choices.
QWidget* createSetupPage(SetupWizard& wizard, QWidget* parent);

} // namespace sorvi
