#pragma once

#include <QWidget>

namespace sorvi {

// The review sheet's card: its content padded 14 on every edge over a
// rounded rectangle (radius 18) of the control background at 0.92, outlined
// by a 1-pixel white line at 0.06.
class PanelCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Padding = 14;
    static constexpr double CornerRadius = 18;

    explicit PanelCard(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

} // namespace sorvi
