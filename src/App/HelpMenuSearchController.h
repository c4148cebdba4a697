#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace sorvi {

// A topic's title in one language: a title and a subtitle.
struct HelpSearchPresentation
{
    QStringList titleSegments;
};

// One entry of the Help menu's search results. Immutable.
class HelpSearchTopic : public QObject
{
    Q_OBJECT

public:
    HelpSearchTopic(QString anchor, QStringList searchTerms, QHash<QString, HelpSearchPresentation> presentations,
                    QObject* parent = nullptr);

    const QString& anchor() const { return m_anchor; }
    const QStringList& searchTerms() const { return m_searchTerms; }
    const QHash<QString, HelpSearchPresentation>& presentations() const { return m_presentations; }

    // The segments for a language code, else the English ones, else the anchor.
    QStringList titleSegments(const QString& language) const;

private:
    const QString m_anchor;
    const QStringList m_searchTerms;
    const QHash<QString, HelpSearchPresentation> m_presentations;
};

// Finds help topics for the Help menu's search field and opens the chosen
// one. Items are QObjects; anything that is not a HelpSearchTopic is ignored.
class HelpMenuSearchController : public QObject
{
    Q_OBJECT

public:
    using MatchedItemHandler = std::function<void(const QList<QObject*>& items)>;
    // Delay between the user's choice and the opening, so the menu can close.
    static constexpr int ActionDelayMs = 150;

    static HelpMenuSearchController& shared();

    // What the delayed actions call; empty members use openHelpAnchor and
    // searchHelpBook.
    struct Actions
    {
        std::function<void(const QString& anchor)> openAnchor;
        std::function<void(const QString& text)> searchBook;
    };

    explicit HelpMenuSearchController(Actions actions = {}, QObject* parent = nullptr);

    const QList<HelpSearchTopic*>& topics() const { return m_topics; }

    // Calls handler once, synchronously, with at most resultLimit matching
    // topics in table order.
    void searchForItems(const QString& searchString, int resultLimit, const MatchedItemHandler& handler) const;
    QStringList localizedTitlesForItem(const QObject* item) const;
    // Open later on the main thread; callable from any thread.
    void performActionForItem(const QObject* item) const;
    void showAllHelpTopics(const QString& searchString) const;

    // The content language of the UI language: "en", "zh-Hans" or "zh-Hant".
    static QString helpTitleLanguage();

private:
    void later(std::function<void()> action) const;

    Actions m_actions;

    QList<HelpSearchTopic*> m_topics;
};

} // namespace sorvi
