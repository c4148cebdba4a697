/*
 * Encodes a QVariant tree as property list bytes. On the binary path write() has add() walk the
 * tree: each value becomes one entry in m_objects, and containers point to their children by index
 * in that vector. finish() then joins the entries behind the header and adds the offset table and
 * trailer, so it has to run after the whole tree was added. On the XML path xmlPlistValue() nests
 * element text recursively and xmlPlist() puts the document frame around it.
 */
#pragma once

// Writes property lists for tests: binary (one object per value, no
// sharing) and XML. Values as PropertyListReader gives them.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstring>

#include <vector>

namespace sorvi::test {

class BinaryPlistWriter
{
public:
    static QByteArray write(const QVariant& value)
    {
        BinaryPlistWriter writer;
        const quint64 top = writer.add(value);
        return writer.finish(top);
    }

    // The parts of a finished list, for tests that corrupt one of them.
    static constexpr int RefSize = 2;
    // Both widths are also written into the trailer by finish(), so tables and trailer agree.
    // Two-byte references can number objects 0 to 65535, which bounds the size of a test tree.
    static constexpr int OffsetSize = 4;

private:
    static void appendBigEndian(QByteArray& out, quint64 value, int width)
    {
        // Highest byte first: 0x0102 with width 2 is shifted by 8, then by 0, giving 01 02. Bits
        // above the width are dropped.
        for (int i = width - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xFF));
    }

    static void appendMarker(QByteArray& out, int type, quint64 count)
    {
        // The low half of the marker byte holds counts 0 to 14; 15 there means that the count
        // follows as an integer object, whose marker 0x13 stands for 2^3 = 8 bytes. An ASCII
        // string of 20 characters starts 5F 13, then seven zero bytes and 14.
        if (count < 15) {
            out.append(char((type << 4) | int(count)));
        } else {
            out.append(char((type << 4) | 0x0F));
            out.append(char(0x13));
            appendBigEndian(out, count, 8);
        }
    }

    quint64 add(const QVariant& value)
    {
        // The slot is taken before the children are added, so a container has a lower index than
        // its contents and the top value gets 0. The index is kept instead of a reference, because
        // recursive calls grow the vector and can move its elements.
        const quint64 index = m_objects.size();
        m_objects.emplace_back();
        QByteArray out;
        switch (value.typeId()) {
        case QMetaType::Bool:
            out.append(char(value.toBool() ? 0x09 : 0x08));
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            out.append(char(0x13));
            // Negative numbers go out in two's complement: -1 becomes eight FF bytes.
            appendBigEndian(out, quint64(value.toLongLong()), 8);
            break;
        case QMetaType::Double: {
            out.append(char(0x23));
            const double real = value.toDouble();
            quint64 raw;
            // Copies the bit pattern of the double; a cast to quint64 would convert the number and
            // lose its fraction.
            std::memcpy(&raw, &real, 8);
            appendBigEndian(out, raw, 8);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            appendMarker(out, 0x4, quint64(bytes.size()));
            out += bytes;
            break;
        }
        case QMetaType::QVariantList: {
            std::vector<quint64> refs;
            for (const QVariant& element : value.toList())
                refs.push_back(add(element));
            appendMarker(out, 0xA, refs.size());
            for (quint64 ref : refs)
                appendBigEndian(out, ref, RefSize);
            break;
        }
        case QMetaType::QVariantMap: {
            // The format wants all key references first, then all value references in the same
            // order. For {a: 1, b: 2} as the top value, the keys are objects 1 and 3 and the
            // values 2 and 4, so the body is D2 0001 0003 0002 0004.
            std::vector<quint64> keys;
            std::vector<quint64> values;
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.push_back(add(it.key()));
                values.push_back(add(it.value()));
            }
            appendMarker(out, 0xD, keys.size());
            for (quint64 ref : keys)
                appendBigEndian(out, ref, RefSize);
            for (quint64 ref : values)
                appendBigEndian(out, ref, RefSize);
            break;
        }
        default: {
            // Types without a case of their own end up here as text; an invalid QVariant gives the
            // empty string.
            const QString text = value.toString();
            bool ascii = true;
            for (QChar c : text)
                ascii = ascii && c.unicode() < 128;
            if (ascii) {
                appendMarker(out, 0x5, quint64(text.size()));
                out += text.toLatin1();
            } else {
                // The count is in UTF-16 units, not bytes or characters, so a character outside
                // the basic plane counts as 2.
                appendMarker(out, 0x6, quint64(text.size()));
                for (QChar c : text)
                    appendBigEndian(out, c.unicode(), 2);
            }
        }
        }
        m_objects[index] = out;
        return index;
    }

    QByteArray finish(quint64 top) const
    {
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const QByteArray& object : m_objects) {
            // Offsets count from the start of the file, so the first object is at 8, right after
            // the header.
            offsets.push_back(quint64(out.size()));
            out += object;
        }
        const quint64 table = quint64(out.size());
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, OffsetSize);
        // Starts the trailer, which must be exactly 32 bytes at the very end because readers
        // locate it from there: 6 zero bytes, 2 widths and three 8-byte numbers.
        out.append(QByteArray(6, '\0'));
        out.append(char(OffsetSize));
        out.append(char(RefSize));
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

    std::vector<QByteArray> m_objects;
};

inline QString xmlPlistValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QStringLiteral("<integer>%1</integer>").arg(value.toLongLong());
    case QMetaType::QByteArray:
        return QStringLiteral("<data>%1</data>").arg(QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QVariantList: {
        QString out = QStringLiteral("<array>");
        for (const QVariant& element : value.toList())
            out += xmlPlistValue(element);
        return out + QStringLiteral("</array>");
    }
    case QMetaType::QVariantMap: {
        QString out = QStringLiteral("<dict>");
        // The iterators need a named map that outlives the loop. QVariantMap is sorted by key,
        // which makes the output the same on each run.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += QStringLiteral("<key>%1</key>").arg(it.key().toHtmlEscaped()) + xmlPlistValue(it.value());
        return out + QStringLiteral("</dict>");
    }
    default:
        return QStringLiteral("<string>%1</string>").arg(value.toString().toHtmlEscaped());
    }
}

inline QByteArray xmlPlist(const QVariant& value)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                           "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">")
        + xmlPlistValue(value) + QStringLiteral("</plist>\n"))
        .toUtf8();
}

} // namespace sorvi::test
