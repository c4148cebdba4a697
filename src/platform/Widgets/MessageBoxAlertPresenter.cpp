#include "platform/Widgets/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace sorvi::platform {

int MessageBoxAlertPresenter::present(const AlertRequest& request)
{
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(request.messageText);
    box.setInformativeText(request.informativeText);
    QList<QAbstractButton*> buttons;
    for (const QString& title : request.buttons) {
        // Roles only order the buttons on screen; the answer is the index.
        const auto role = buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole;
        QPushButton* button = box.addButton(title, role);
        // Return answers the default button wherever the focus is; Space
        // presses the focused one.
        button->setAutoDefault(false);
        if (buttons.isEmpty())
            box.setDefaultButton(button);
        buttons.append(button);
    }
    // Escape answers like the last button, the conventional place of Cancel.
    if (buttons.size() > 1)
        box.setEscapeButton(buttons.last());
    box.exec();
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

} // namespace sorvi::platform
