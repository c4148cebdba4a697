/*
 * Builds a QMenu from a list of entries, recursing for submenus. Plain entries and search results
 * both go through makeAction, while a search entry adds a text field whose results are rebuilt in
 * place on each edit.
 */
#include "platform/Widgets/MenuEntries.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>

namespace sorvi::platform {
namespace {

QAction* makeAction(QMenu* menu, const StatusMenuEntry& entry)
{
    auto* action = new QAction(entry.title, menu);
    // A key "s" becomes Ctrl+S.
    if (!entry.keyEquivalent.isEmpty())
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + entry.keyEquivalent.toUpper()));
    // Copied into the connection, since the action outlives the entry it was made from.
    const auto callback = entry.action;
    QObject::connect(action, &QAction::triggered, action, [callback] {
        if (callback)
            callback();
    });
    return action;
}

// The field and, between it and the end marker, its current results.
void addSearchField(QMenu* menu, const StatusMenuEntry& entry)
{
    auto* field = new QLineEdit();
    field->setPlaceholderText(entry.title);
    field->setClearButtonEnabled(true);
    field->setMinimumWidth(240);
    auto* fieldAction = new QWidgetAction(menu);
    // The action takes ownership of the field, which was created without a parent.
    fieldAction->setDefaultWidget(field);
    menu->addAction(fieldAction);
    // Stays as a fixed mark: results are inserted before it, which keeps them in order and above
    // later entries. It is visible only while there are results.
    QAction* end = menu->addSeparator();
    end->setVisible(false);

    // Shared by both handlers below. The guarded pointers turn null if the menu deletes an action
    // itself.
    auto results = std::make_shared<QList<QPointer<QAction>>>();
    const auto search = entry.search;
    QObject::connect(field, &QLineEdit::textChanged, menu, [menu, end, results, search](const QString& text) {
        for (const QPointer<QAction>& action : std::as_const(*results))
            delete action.data();
        results->clear();
        for (const StatusMenuEntry& found : search(text)) {
            QAction* action = found.isSeparator ? new QAction(menu) : makeAction(menu, found);
            action->setSeparator(found.isSeparator);
            menu->insertAction(end, action);
            results->append(action);
        }
        end->setVisible(!results->isEmpty());
    });
    QObject::connect(field, &QLineEdit::returnPressed, menu, [menu, results] {
        for (const QPointer<QAction>& action : std::as_const(*results)) {
            // Enter runs the first result that is no separator, and does nothing without one.
            if (action && !action->isSeparator()) {
                menu->close();
                action->trigger();
                return;
            }
        }
    });
    // Typing goes to the field as soon as the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, field,
        [field] { QTimer::singleShot(0, field, [field] { field->setFocus(Qt::PopupFocusReason); }); });
}

} // namespace

void fillMenu(QMenu* menu, const QList<StatusMenuEntry>& entries)
{
    // Submenus of an earlier filling belong to the menu, not its actions.
    for (QMenu* child : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        child->deleteLater();
    // Makes refilling the same menu possible; the new entries start from an empty one.
    menu->clear();
    for (const StatusMenuEntry& entry : entries) {
        // The order decides for entries with several fields set: separator, search, submenu, then
        // plain action. An entry with a submenu uses only its title and children.
        if (entry.isSeparator) {
            menu->addSeparator();
        } else if (entry.search) {
            addSearchField(menu, entry);
        } else if (!entry.submenu.empty()) {
            QMenu* submenu = menu->addMenu(entry.title);
            fillMenu(submenu, QList<StatusMenuEntry>(entry.submenu.cbegin(), entry.submenu.cend()));
        } else {
            menu->addAction(makeAction(menu, entry));
        }
    }
}

} // namespace sorvi::platform
