#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QXmlStreamAttributes>

#include <optional>

namespace sorvi {

// The updater's names in a feed carry this prefix ("updater:version"). The
// reader matches names as written, so another prefix does not count.
inline constexpr auto UpdateFeedPrefix = "updater";
inline constexpr auto UpdateFeedNamespace = "https://sorvi.talvo.ink/xml-namespaces/updater";

// One release of an update feed.
struct AppcastItemSummary
{
    QString versionString; // never empty
    std::optional<QString> displayVersionString;
    std::optional<QDateTime> publicationDate;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> maximumSystemVersion;
    std::optional<QString> operatingSystem;
    // What the updater downloads and checks, from the item's main enclosure.
    std::optional<QString> downloadURL;
    std::optional<QString> signature; // base64 Ed25519 over the download
    std::optional<qint64> length;

    bool operator==(const AppcastItemSummary&) const = default;
};

// Collects the items of one feed body from the events of a streaming XML
// reader with namespace processing off. One instance per body.
class AppcastFeedParser
{
public:
    void elementStarted(const QString& name, const QXmlStreamAttributes& attributes);
    void charactersFound(const QString& text);
    void elementEnded(const QString& name);

    QList<AppcastItemSummary> items;

private:
    struct PartialItem
    {
        QString versionString;
        std::optional<QString> displayVersionString;
        std::optional<QString> publicationDateString;
        std::optional<QString> minimumSystemVersion;
        std::optional<QString> maximumSystemVersion;
        std::optional<QString> operatingSystem;
        std::optional<QString> downloadURL;
        std::optional<QString> signature;
        std::optional<QString> length;
    };
    void readEnclosure(const QXmlStreamAttributes& attributes);
    void finishItem();

    std::optional<PartialItem> m_currentItem;
    QString m_currentElement;
    QString m_currentText;
    int m_deltaDepth = 0;
};

// Every item of the body (in document order) that applies to this system.
// Never fails: a body that stops being well-formed gives the items completed
// before that point, and wellFormed (when given) tells whether it did.
QList<AppcastItemSummary> readApplicableAppcastItems(
    const QByteArray& body, const QString& systemVersion, bool* wellFormed = nullptr);

// The items of the body before the applicability filter.
QList<AppcastItemSummary> readAppcastItems(const QByteArray& body, bool* wellFormed = nullptr);

// "Wed, 09 Jan 2026 10:00:00 +0000" with the offset it carries.
std::optional<QDateTime> parseAppcastDate(const QString& text);

// The operating system feeds name for this build's items.
inline constexpr auto AppcastOperatingSystem = "linux";

} // namespace sorvi

namespace sorvi {

// The newest item by version; among equal versions the later publication
// (a missing date is the distant past); in a full tie the earlier item.
std::optional<AppcastItemSummary> bestAppcastItem(const QList<AppcastItemSummary>& items);

} // namespace sorvi
