#pragma once

#include <QColor>
#include <QProxyStyle>

class QAbstractButton;
class QPainter;
class QRectF;
class QWidget;

namespace sorvi {

// The frosted, lightly tinted button look of the home window: a 12-point
// container rectangle over a translucent fill, a light gradient border, a
// soft shadow, and a slight shrink while pressed. The caller passes the
// disabled state; the style changes colours only.
class LiquidButtonStyle : public QProxyStyle
{
    Q_OBJECT

public:
    enum class Variant { tinted, prominent };

    LiquidButtonStyle(Variant variant, QColor tint, bool isDisabled);

    static void apply(QAbstractButton* button, QColor tint, bool isDisabled);
    static void applyProminent(QAbstractButton* button, bool isDisabled);

    // Fill, label colour and the border gradient's two white levels.
    QColor fillColor(const QPalette& palette) const;
    QColor foregroundColor(const QPalette& palette) const;
    std::pair<double, double> borderOpacities() const;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;

private:
    static void install(QAbstractButton* button, Variant variant, QColor tint, bool isDisabled);

    Variant m_variant;
    QColor m_tint;
    bool m_isDisabled;
};

// A capsule button in the glass look; the prominent variant is filled with
// the accent colour, the plain one is neutral whatever its surroundings.
class GlassButtonStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit GlassButtonStyle(bool prominent);
    bool isProminent() const { return m_prominent; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;

private:
    bool m_prominent;
};

// Gives a button the shared glass capsule look.
void adaptiveButtonStyle(QAbstractButton* button, bool prominent);

// The system's accent colour for controls.
QColor controlAccentColor();

// The keyboard focus ring of the application's own controls: an outline in
// the accent colour along the inside of ring, its corners rounded up to
// maxRadius (a capsule for a larger one).
constexpr double FocusRingWidth = 2.5;
void paintFocusRing(QPainter& painter, const QRectF& ring, double maxRadius);

// Set on a widget whose overlay draws the focus ring around its controls, so
// that they draw none of their own.
constexpr char FocusRingOverlayProperty[] = "sorviFocusRingOverlay";
bool focusRingDrawnAbove(const QWidget* widget);

// Whether a control of the application's own drawing shows the ring now:
// it has the focus, the keyboard moved it there, and no overlay draws it.
bool showsKeyboardFocus(const QWidget* widget);

} // namespace sorvi
