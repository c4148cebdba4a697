#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace sorvi {

// The symbols of the setup wizard, drawn by the application so they look the
// same on every desktop. False for a name it does not know.
bool paintSetupSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// One symbol at a fixed size; decorative, so hidden from accessibility.
class SetupSymbol : public QWidget
{
    Q_OBJECT

public:
    SetupSymbol(const QString& name, const QColor& color, int size, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setSymbol(const QString& name, const QColor& color);
    // Room above the symbol for the header's bounce, and the displacement
    // into it (0 rests, -headroom is the top).
    void setHeadroom(int headroom);
    void setOffset(double offset);
    QSize sizeHint() const override { return {m_size, m_size + m_headroom}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QColor m_color;
    int m_size;
    int m_headroom = 0;
    double m_offset = 0;
};

} // namespace sorvi
