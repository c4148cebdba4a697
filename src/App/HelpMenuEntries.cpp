#include "App/HelpMenuEntries.h"

#include "App/HelpMenuSearchController.h"
#include "Common/Localization.h"

namespace sorvi {

QList<platform::StatusMenuEntry> helpMenuEntries(
    const HelpMenuSearchController& controller, std::function<void()> openBook)
{
    const HelpMenuSearchController* searcher = &controller;
    platform::StatusMenuEntry search{localizedString(QStringLiteral("help_menu_search_placeholder")), {}, {}};
    search.search = [searcher](const QString& text) {
        QList<platform::StatusMenuEntry> results;
        searcher->searchForItems(text, HelpMenuResultLimit, [&](const QList<QObject*>& items) {
            for (QObject* item : items) {
                results.append({searcher->localizedTitlesForItem(item).join(QStringLiteral(" — ")), {},
                    [searcher, item] { searcher->performActionForItem(item); }});
            }
        });
        if (!text.trimmed().isEmpty()) {
            results.append({localizedString(QStringLiteral("help_menu_show_all_topics")), {},
                [searcher, text] { searcher->showAllHelpTopics(text); }});
        }
        return results;
    };
    return {
        search,
        platform::StatusMenuEntry::separator(),
        {localizedString(QStringLiteral("help_menu_book")), {}, std::move(openBook)},
    };
}

} // namespace sorvi
