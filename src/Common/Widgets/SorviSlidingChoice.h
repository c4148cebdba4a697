#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace sorvi {

// A segmented choice whose highlight slides from option to option. Values
// are compared for equality; a selection that no option has stands under the
// first option. A click picks the option under it; with the keyboard focus,
// the arrow keys move to the neighbouring option and Space to the next one.
// Assistive tools read it as a tab list of its options, the highlighted one
// selected.
class SorviSlidingChoice : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selectionChanged)

public:
    struct Option
    {
        QVariant value;
        QString title;
    };

    SorviSlidingChoice(
        QList<Option> options, QVariant selection, const QString& accessibilityLabel, QWidget* parent = nullptr);

    QVariant selection() const { return m_selection; }
    // The caller's change: the highlight follows, animated.
    void setSelection(const QVariant& value);
    // The user's pick: ignored while disabled or when already chosen.
    void select(const QVariant& value);

    const QList<Option>& options() const { return m_options; }
    int highlightedIndex() const;
    // Where the highlight rests for the option, in widget coordinates.
    QRectF thumbRect(int index) const;
    // The focus came by the keyboard and the control draws its ring.
    bool showsFocusRing() const;

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int indexOf(const std::optional<QVariant>& value) const;
    int optionAt(const QPointF& position) const;
    void moveHighlight(const QVariant& to);
    QRectF stackRect() const;
    bool isDark() const;

    QList<Option> m_options;
    QVariant m_selection;
    std::optional<QVariant> m_shown;
    bool m_reduceMotion = false;
    bool m_keyboardFocus = false;
    double m_thumbPosition = 0; // in segments, animated
    QVariantAnimation* m_animation = nullptr;
};

} // namespace sorvi
