#pragma once

#include "Home/Visuals/HeaderEmblemStyle.h"

#include <QWidget>

namespace sorvi {

// The small round emblem of the home header: a miniature record whose label
// takes the system accent colour, or five level bars, as the
// headerEmblemAppearance setting says. Decorative: no focus, no clicks.
class HeaderEmblem : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderEmblem(QWidget* parent = nullptr);

    HeaderEmblemAppearance appearance() const { return m_appearance; }
    HeaderEmblemStyle style() const;
    // The drawing's own size; any other square slot scales it.
    static constexpr int DesignSize = 64;
    QSize sizeHint() const override { return {DesignSize, DesignSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void readAppearance();

    HeaderEmblemAppearance m_appearance = HeaderEmblemAppearance::vinyl;
    QColor m_systemAccent;
};

} // namespace sorvi
