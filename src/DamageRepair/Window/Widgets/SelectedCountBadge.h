#pragma once

#include <QWidget>

namespace sorvi {

// The selected-count capsule: the selected count's text, kept at the width
// of the reference count's text so it does not jump as the count changes.
class SelectedCountBadge : public QWidget
{
    Q_OBJECT

public:
    explicit SelectedCountBadge(QWidget* parent = nullptr);

    void setCounts(int selectedCount, const QString& text, const QString& referenceText);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_selectedCount = 0;
    QString m_text;
    QString m_referenceText;
};

} // namespace sorvi
