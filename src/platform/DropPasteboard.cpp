#include "platform/DropPasteboard.h"

#include <QMimeData>
#include <QSet>
#include <QUrl>

namespace sorvi::platform {
namespace {

const QString plainTextType = QStringLiteral("public.utf8-plain-text");
const QString urlType = QStringLiteral("public.url");
const QString fileURLType = QStringLiteral("public.file-url");
const QString dataType = QStringLiteral("public.data");
const QString plainTextFormat = QStringLiteral("text/plain");
const QString uriListFormat = QStringLiteral("text/uri-list");
const QString octetStreamFormat = QStringLiteral("application/octet-stream");

} // namespace

QStringList DropPasteboard::types() const
{
    QStringList all;
    QSet<QString> seen;
    for (int item = 0; item < itemCount(); ++item) {
        for (const QString& type : itemTypes(item)) {
            if (!seen.contains(type)) {
                seen.insert(type);
                all.append(type);
            }
        }
    }
    return all;
}

QStringList InMemoryDropPasteboard::itemTypes(int item) const
{
    return item >= 0 && item < m_items.size() ? m_items.at(item).types : QStringList();
}

std::optional<QString> InMemoryDropPasteboard::itemString(int item, const QString& type) const
{
    if (item < 0 || item >= m_items.size())
        return std::nullopt;
    const Item& entry = m_items.at(item);
    if (!entry.types.contains(type))
        return std::nullopt;
    if (const auto found = entry.strings.constFind(type); found != entry.strings.cend())
        return *found;
    return std::nullopt;
}

std::optional<QByteArray> InMemoryDropPasteboard::itemData(int item, const QString& type) const
{
    if (item < 0 || item >= m_items.size())
        return std::nullopt;
    const Item& entry = m_items.at(item);
    if (!entry.types.contains(type))
        return std::nullopt;
    if (const auto found = entry.data.constFind(type); found != entry.data.cend())
        return *found;
    if (const auto found = entry.strings.constFind(type); found != entry.strings.cend())
        return found->toUtf8();
    return std::nullopt;
}

MimeDropPasteboard::MimeDropPasteboard(const QMimeData* mime)
    : m_mime(mime)
{ }

const QList<QList<MimeDropPasteboard::Entry>>& MimeDropPasteboard::items() const
{
    // Built on first use: the URL list is drag data, fetched from the drag
    // source, and a pasteboard made for every drag move must not ask for it.
    if (m_items)
        return *m_items;
    m_items.emplace();
    const QMimeData* mime = m_mime;
    if (!mime)
        return *m_items;
    QList<Entry> first;
    const auto add = [&](QList<Entry>& item, Entry entry) {
        for (const Entry& existing : item) {
            if (existing.type == entry.type)
                return;
        }
        item.append(std::move(entry));
    };
    QList<QList<Entry>> extra;
    for (const QString& format : mime->formats()) {
        if (format == plainTextFormat || format.startsWith(plainTextFormat + u';')) {
            add(first, {plainTextType, format});
        } else if (format == uriListFormat) {
            const QList<QUrl> urls = mime->urls();
            for (int i = 0; i < urls.size(); ++i) {
                Entry entry{urls.at(i).isLocalFile() ? fileURLType : urlType, format, i};
                if (i == 0) {
                    add(first, entry);
                } else {
                    extra.append(QList<Entry>{entry});
                }
            }
        } else if (format == octetStreamFormat) {
            add(first, {dataType, format});
        } else {
            add(first, {format, format});
        }
    }
    if (!first.isEmpty() || !extra.isEmpty())
        m_items->append(first);
    *m_items += extra;
    return *m_items;
}

int MimeDropPasteboard::itemCount() const { return int(items().size()); }

QStringList MimeDropPasteboard::itemTypes(int item) const
{
    QStringList types;
    if (item >= 0 && item < items().size()) {
        for (const Entry& entry : items().at(item))
            types.append(entry.type);
    }
    return types;
}

std::optional<QString> MimeDropPasteboard::itemString(int item, const QString& type) const
{
    if (item < 0 || item >= items().size())
        return std::nullopt;
    for (const Entry& entry : items().at(item)) {
        if (entry.type != type)
            continue;
        if (entry.url >= 0) {
            const QList<QUrl> urls = m_mime->urls();
            if (entry.url < urls.size())
                return urls.at(entry.url).toString(QUrl::FullyEncoded);
            return std::nullopt;
        }
        if (entry.type == plainTextType)
            return m_mime->text();
        const QByteArray bytes = m_mime->data(entry.format);
        return QString::fromUtf8(bytes);
    }
    return std::nullopt;
}

std::optional<QByteArray> MimeDropPasteboard::itemData(int item, const QString& type) const
{
    if (item < 0 || item >= items().size())
        return std::nullopt;
    for (const Entry& entry : items().at(item)) {
        if (entry.type != type)
            continue;
        if (entry.url >= 0) {
            if (auto text = itemString(item, type))
                return text->toUtf8();
            return std::nullopt;
        }
        return m_mime->data(entry.format);
    }
    return std::nullopt;
}

QString MimeDropPasteboard::mimeFormat(const QString& type)
{
    if (type == plainTextType)
        return plainTextFormat;
    if (type == urlType || type == fileURLType)
        return uriListFormat;
    if (type == dataType)
        return octetStreamFormat;
    return type;
}

} // namespace sorvi::platform
