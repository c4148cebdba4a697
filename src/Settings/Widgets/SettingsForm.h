#pragma once

#include <QFont>
#include <QString>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace sorvi::form {

// The parts the settings window and the schedule sheet build their grouped
// forms from, so both look alike.
inline constexpr int RowMinimumHeight = 34;

QString text(const char* key);
QFont sizedFont(const QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal);
// Drawn in the secondary colour (or back in the primary one).
void setSecondary(QLabel* label, bool secondary);
// A caption-sized note in the secondary colour.
QLabel* noteLabel(const QString& content, QWidget* parent);

enum class ControlWidth { natural, expanding };

// A titled row: the text on the left, the control on the right. An expanding
// control takes the room up to its maximum width. A switch's title greys
// with the switch.
QWidget* row(const QString& title, QWidget* control, QWidget* parent, ControlWidth width = ControlWidth::natural);

// The follower is enabled and disabled with the control, as a switch's own
// text would be.
void followEnabledState(QWidget* follower, QWidget* control);

// A switch whose title is the row's, for accessibility.
QCheckBox* toggle(const QString& title, QWidget* parent);

// Disables a control without handing the keyboard focus on to the next one,
// which would also scroll the form there: the focus waits on the control's
// row and comes back when the control is enabled again.
void setEnabledKeepingFocus(QWidget* control, bool enabled);

// A grouped section: rows in a rounded frame, then the footer.
struct Section
{
    QWidget* widget;
    QVBoxLayout* rows;
    QVBoxLayout* footer;
};
Section section(QWidget* parent);

} // namespace sorvi::form
