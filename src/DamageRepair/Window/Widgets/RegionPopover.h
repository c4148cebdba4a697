#pragma once

#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

class QScrollArea;

namespace sorvi {

class DamageRepairSheet;

// One region of the picker: its title and, for the current one, a checkmark.
class RegionChoiceRow : public QAbstractButton
{
    Q_OBJECT

public:
    RegionChoiceRow(LookupRegion region, bool current, QWidget* parent = nullptr);
    LookupRegion region() const { return m_region; }
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    LookupRegion m_region;
    bool m_current;
    bool m_hovered = false;
};

// The region picker of a track row or an album header: a 220 x 300 popup
// beside the region button, listing the regions with the current override
// checked. Choosing one closes the picker, then stores the override (which
// may start a lookup); closing it any other way only dismisses it.
class RegionPopover : public QFrame
{
    Q_OBJECT

public:
    static constexpr int Width = 220;
    static constexpr int Height = 300;

    RegionPopover(DamageRepairSheet& sheet, const RegionPickerTarget& target, QWidget* parent = nullptr);

    const RegionPickerTarget& target() const { return m_target; }
    LookupRegion current() const { return m_current; }
    QList<RegionChoiceRow*> rows() const { return m_rows; }
    // Shows the popup on the leading side of the button (global rect), or
    // on its trailing side when the screen has no room there.
    void openBeside(const QRect& anchor);
    void choose(LookupRegion region);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<DamageRepairSheet> m_sheet;
    RegionPickerTarget m_target;
    LookupRegion m_current = LookupRegion::followSettings;
    QScrollArea* m_scroll = nullptr;
    QList<RegionChoiceRow*> m_rows;
};

} // namespace sorvi
