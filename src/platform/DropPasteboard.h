#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace sorvi::platform {

// What a drag carries, as items with typed representations named by type
// identifiers ("public.utf8-plain-text", "public.url", "com.apple.Music.Oidl"
// ...). Reading the types never reads the data.
class DropPasteboard
{
public:
    virtual ~DropPasteboard() = default;

    virtual int itemCount() const = 0;
    // The item's types, in its own order.
    virtual QStringList itemTypes(int item) const = 0;
    // The representation as text; none when the item does not give one.
    virtual std::optional<QString> itemString(int item, const QString& type) const = 0;
    virtual std::optional<QByteArray> itemData(int item, const QString& type) const = 0;

    // Every type of every item, each once, in order of first appearance.
    QStringList types() const;
};

// A pasteboard held in memory (tests, recorded drags).
class InMemoryDropPasteboard final : public DropPasteboard
{
public:
    struct Item
    {
        // Types in order; a type may have text, data or both.
        QStringList types;
        QHash<QString, QString> strings;
        QHash<QString, QByteArray> data;
    };

    InMemoryDropPasteboard() = default;
    explicit InMemoryDropPasteboard(QList<Item> items)
        : m_items(std::move(items))
    { }

    int itemCount() const override { return int(m_items.size()); }
    QStringList itemTypes(int item) const override;
    std::optional<QString> itemString(int item, const QString& type) const override;
    std::optional<QByteArray> itemData(int item, const QString& type) const override;

private:
    QList<Item> m_items;
};

// The drag data of a Qt drop. MIME formats map to type identifiers:
// text/plain → "public.utf8-plain-text"; text/uri-list → one item per URL,
// "public.file-url" for local files and "public.url" otherwise (the first URL
// joins the first item); application/octet-stream → "public.data"; a format
// without a slash is a type identifier already and stands as it is; any
// other MIME type keeps its name. Nothing is read before the pasteboard is
// first asked something (the URL list is read then, once), data only when
// asked for.
class MimeDropPasteboard final : public DropPasteboard
{
public:
    // The data must outlive the pasteboard.
    explicit MimeDropPasteboard(const QMimeData* mime);

    int itemCount() const override;
    QStringList itemTypes(int item) const override;
    std::optional<QString> itemString(int item, const QString& type) const override;
    std::optional<QByteArray> itemData(int item, const QString& type) const override;

    // The MIME format a type identifier is carried as (drag sources).
    static QString mimeFormat(const QString& type);

private:
    struct Entry
    {
        QString type;
        QString format;
        int url = -1; // index into the URL list for URL types
    };
    const QList<QList<Entry>>& items() const;

    const QMimeData* m_mime;
    mutable std::optional<QList<QList<Entry>>> m_items;
};

} // namespace sorvi::platform
