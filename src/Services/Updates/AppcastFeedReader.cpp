#include "Services/Updates/AppcastFeedReader.h"

#include "Services/Updates/VersionComparator.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <limits>

namespace sorvi {
namespace {

QString prefixed(const char* localName)
{
    return QLatin1String(UpdateFeedPrefix) + QLatin1Char(':') + QLatin1String(localName);
}

// The prefixed attribute, else the plain one; none when neither is there.
std::optional<QString> attribute(const QXmlStreamAttributes& attributes, const char* localName)
{
    const QString withPrefix = prefixed(localName);
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == withPrefix)
            return a.value().toString();
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == QLatin1String(localName))
            return a.value().toString();
    return std::nullopt;
}

void takeIfUnset(std::optional<QString>& field, const std::optional<QString>& value)
{
    if (!field && value)
        field = value;
}

std::optional<QString> trimmed(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    return value->trimmed();
}

} // namespace

std::optional<QDateTime> parseAppcastDate(const QString& text)
{
    // EEE, dd MMM yyyy HH:mm:ss Z, English names; the written offset governs.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([A-Za-z]{3}), (\d{2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList months
        = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
            QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
            QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    static const QStringList days = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};
    int month = 0;
    for (int i = 0; i < months.size(); ++i)
        if (months.at(i).compare(m.captured(3), Qt::CaseInsensitive) == 0)
            month = i + 1;
    if (month == 0 || !days.contains(m.captured(1), Qt::CaseInsensitive))
        return std::nullopt;
    const QDate date(m.captured(4).toInt(), month, m.captured(2).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const int offset
        = (m.captured(9).toInt() * 3600 + m.captured(10).toInt() * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

void AppcastFeedParser::elementStarted(const QString& name, const QXmlStreamAttributes& attributes)
{
    if (name == QLatin1String("item")) {
        m_currentItem = PartialItem{};
        m_currentElement.clear();
        m_currentText.clear();
        m_deltaDepth = 0;
        return;
    }
    if (!m_currentItem)
        return;
    if (name == prefixed("deltas")) {
        ++m_deltaDepth;
        return;
    }
    if (name == QLatin1String("enclosure") && m_deltaDepth == 0) {
        readEnclosure(attributes);
        return;
    }
    m_currentElement = name;
    m_currentText.clear();
}

void AppcastFeedParser::readEnclosure(const QXmlStreamAttributes& attributes)
{
    PartialItem& item = *m_currentItem;
    if (const auto version = attribute(attributes, "version"); version && item.versionString.trimmed().isEmpty())
        item.versionString = *version;
    takeIfUnset(item.displayVersionString, attribute(attributes, "shortVersionString"));
    takeIfUnset(item.operatingSystem, attribute(attributes, "os"));
    takeIfUnset(item.downloadURL, attribute(attributes, "url"));
    takeIfUnset(item.signature, attribute(attributes, "signature"));
    takeIfUnset(item.length, attribute(attributes, "length"));
}

void AppcastFeedParser::charactersFound(const QString& text)
{
    if (m_currentItem && !m_currentElement.isEmpty())
        m_currentText += text;
}

void AppcastFeedParser::elementEnded(const QString& name)
{
    if (!m_currentItem)
        return;
    if (name == prefixed("deltas")) {
        m_deltaDepth = std::max(0, m_deltaDepth - 1);
        return;
    }
    const QString text = m_currentText.trimmed();
    PartialItem& item = *m_currentItem;
    if (name == prefixed("version"))
        item.versionString = text;
    else if (name == prefixed("shortVersionString"))
        item.displayVersionString = text;
    else if (name == QLatin1String("pubDate"))
        item.publicationDateString = text;
    else if (name == prefixed("minimumSystemVersion"))
        item.minimumSystemVersion = text;
    else if (name == prefixed("maximumSystemVersion"))
        item.maximumSystemVersion = text;
    else if (name == QLatin1String("item")) {
        finishItem();
        return;
    }
    if (name == m_currentElement) {
        m_currentElement.clear();
        m_currentText.clear();
    }
}

void AppcastFeedParser::finishItem()
{
    const PartialItem& item = *m_currentItem;
    const QString version = item.versionString.trimmed();
    if (!version.isEmpty()) {
        AppcastItemSummary summary;
        summary.versionString = version;
        summary.displayVersionString = trimmed(item.displayVersionString);
        summary.minimumSystemVersion = trimmed(item.minimumSystemVersion);
        summary.maximumSystemVersion = trimmed(item.maximumSystemVersion);
        summary.operatingSystem = trimmed(item.operatingSystem);
        if (item.publicationDateString)
            summary.publicationDate = parseAppcastDate(*item.publicationDateString);
        summary.downloadURL = trimmed(item.downloadURL);
        summary.signature = trimmed(item.signature);
        if (item.length) {
            bool ok = false;
            const qint64 length = item.length->trimmed().toLongLong(&ok);
            if (ok && length >= 0)
                summary.length = length;
        }
        items.append(summary);
    }
    m_currentItem.reset();
    m_currentElement.clear();
    m_currentText.clear();
    m_deltaDepth = 0;
}

QList<AppcastItemSummary> readAppcastItems(const QByteArray& body, bool* wellFormed)
{
    AppcastFeedParser parser;
    QXmlStreamReader reader(body);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            parser.elementStarted(reader.qualifiedName().toString(), reader.attributes());
            break;
        case QXmlStreamReader::Characters:
            // CDATA sections are not collected.
            if (!reader.isCDATA())
                parser.charactersFound(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            parser.elementEnded(reader.qualifiedName().toString());
            break;
        default:
            break;
        }
    }
    if (wellFormed)
        *wellFormed = !reader.hasError();
    return parser.items;
}

QList<AppcastItemSummary> readApplicableAppcastItems(
    const QByteArray& body, const QString& systemVersion, bool* wellFormed)
{
    QList<AppcastItemSummary> applicable;
    for (const AppcastItemSummary& item : readAppcastItems(body, wellFormed)) {
        if (item.operatingSystem) {
            const QString os = item.operatingSystem->trimmed().toLower();
            if (!os.isEmpty() && os != QLatin1String(AppcastOperatingSystem))
                continue;
        }
        if (item.minimumSystemVersion
            && compareVersionBound(*item.minimumSystemVersion, systemVersion) == VersionOrder::descending)
            continue;
        if (item.maximumSystemVersion
            && compareVersionBound(*item.maximumSystemVersion, systemVersion) == VersionOrder::ascending)
            continue;
        applicable.append(item);
    }
    return applicable;
}

} // namespace sorvi

namespace sorvi {

std::optional<AppcastItemSummary> bestAppcastItem(const QList<AppcastItemSummary>& items)
{
    if (items.isEmpty())
        return std::nullopt;
    AppcastItemSummary best = items.first();
    for (qsizetype i = 1; i < items.size(); ++i) {
        const AppcastItemSummary& next = items.at(i);
        const VersionOrder order = compareVersions(best.versionString, next.versionString);
        const QDateTime distantPast = QDateTime::fromSecsSinceEpoch(std::numeric_limits<qint32>::min(), Qt::UTC);
        if (order == VersionOrder::ascending
            || (order == VersionOrder::same
                && next.publicationDate.value_or(distantPast) > best.publicationDate.value_or(distantPast)))
            best = next;
    }
    return best;
}

} // namespace sorvi
