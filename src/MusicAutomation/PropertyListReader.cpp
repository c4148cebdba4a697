/*
 * Turns binary or XML property list bytes into nested QVariant values, or into nothing when a
 * check fails. read() picks the format by the leading signature and gives the bytes to a reader
 * object made for that one call. BinaryReader validates the trailer, then object() follows
 * references through the offset table and recurses into containers. XmlReader pulls tokens from a
 * QXmlStreamReader, and element() recurses in the same way. Both apply the same depth and value
 * limits, and a failure at any level passes straight up, so no partial tree is returned.
 */
#include "MusicAutomation/PropertyListReader.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>

namespace sorvi {
namespace {

const QByteArray binarySignature = QByteArrayLiteral("bplist00");
// Seconds between 1970-01-01 and the property lists' reference date,
// 2001-01-01 (UTC).
constexpr qint64 referenceDateOffset = 978307200;

QDateTime dateFromReference(double seconds)
{
    // NaN, infinities and huge values would make the conversion to qint64 undefined. At the limit,
    // 1e13 seconds become about 1e16 milliseconds, well inside its range.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64((seconds + double(referenceDateOffset)) * 1000.0), QTimeZone::utc());
}

// Borrows the bytes without copying, so the QByteArray must outlive the reader. read() has to run
// first: it sets the widths and the table offset on which the other methods base their bounds.
class BinaryReader
{
public:
    explicit BinaryReader(const QByteArray& data)
        : m_bytes(reinterpret_cast<const uchar*>(data.constData()))
        , m_size(quint64(data.size()))
    { }

    std::optional<QVariant> read()
    {
        constexpr quint64 trailerSize = 32;
        // The size is checked before anything is read, so the signature and trailer reads below
        // stay inside the data; less than 8 + 32 = 40 bytes is refused.
        if (m_size < quint64(binarySignature.size()) + trailerSize
            || std::memcmp(m_bytes, binarySignature.constData(), size_t(binarySignature.size())) != 0)
            return std::nullopt;
        const quint64 trailer = m_size - trailerSize;
        m_offsetSize = m_bytes[trailer + 6];
        m_refSize = m_bytes[trailer + 7];
        m_objectCount = bigEndian(trailer + 8, 8);
        const quint64 top = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return std::nullopt;
        // The offset table lies between the header and the trailer.
        if (m_objectCount == 0 || top >= m_objectCount || m_tableOffset < 8 || m_tableOffset > trailer)
            return std::nullopt;
        // Dividing avoids the overflow that count times entry size could have. With 100 bytes of
        // table and 2-byte offsets, up to 50 objects pass.
        if (m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
            return std::nullopt;
        return object(top, 0);
    }

private:
    // Does no bounds check of its own; callers make sure the range lies inside the data. Widths
    // stay at 8 or less, so no byte is shifted out. The bytes 01 02 give 258.
    quint64 bigEndian(quint64 at, quint64 width) const
    {
        quint64 value = 0;
        for (quint64 i = 0; i < width; ++i)
            value = (value << 8) | m_bytes[at + i];
        return value;
    }

    // A range inside the object area (between header and offset table).
    bool fits(quint64 at, quint64 length) const { return at <= m_tableOffset && length <= m_tableOffset - at; }

    // The index check keeps the table read in bounds, as read() has verified that all entries fit
    // before the trailer. An accepted offset lies behind the signature and before the table, so
    // object() can read the marker byte without another check.
    std::optional<quint64> objectOffset(quint64 index) const
    {
        if (index >= m_objectCount)
            return std::nullopt;
        const quint64 offset = bigEndian(m_tableOffset + index * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset)
            return std::nullopt;
        return offset;
    }

    // The count of a container, string or data object, which follows the
    // marker as an integer object when the low nibble is 0xF. at moves past
    // it.
    std::optional<quint64> count(uchar marker, quint64& at) const
    {
        // Marker 0x53 gives 3 at once. Marker 0x5F followed by the bytes 10 14 reads a one-byte
        // integer, gives 20 and moves at by two, to the first byte of the content.
        const quint64 low = marker & 0x0F;
        if (low != 0x0F)
            return low;
        if (!fits(at, 1))
            return std::nullopt;
        const uchar intMarker = m_bytes[at];
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return std::nullopt;
        const quint64 width = quint64(1) << (intMarker & 0x0F);
        if (!fits(at + 1, width))
            return std::nullopt;
        const quint64 value = bigEndian(at + 1, width);
        at += 1 + width;
        return value;
    }

    // Decodes one object; containers call it again for each reference with depth + 1. The counter
    // goes up on each visit, so an object referenced twice costs twice, and an array that contains
    // itself runs into a limit instead of recursing forever. Depth 64 still passes, 65 fails.
    std::optional<QVariant> object(quint64 index, int depth)
    {
        if (depth > PropertyListReader::MaxDepth || ++m_values > PropertyListReader::MaxValues)
            return std::nullopt;
        const auto offset = objectOffset(index);
        if (!offset)
            return std::nullopt;
        quint64 at = *offset;
        const uchar marker = m_bytes[at++];
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            return std::nullopt;
        case 0x1: {
            // The low nibble is the exponent of the width: 0x11 means 2 bytes, 0x14 means 16.
            // Larger exponents are refused before any of the value is read.
            const quint64 width = quint64(1) << (marker & 0x0F);
            if ((marker & 0x0F) > 4 || !fits(at, width))
                return std::nullopt;
            if (width == 16) {
                // 128-bit integers carry unsigned 64-bit values in their low half.
                if (bigEndian(at, 8) != 0)
                    return std::nullopt;
                return QVariant(qulonglong(bigEndian(at + 8, 8)));
            }
            // Narrower integers are unsigned; 8-byte ones are signed.
            return QVariant(qlonglong(bigEndian(at, width)));
        }
        case 0x2: {
            const quint64 low = marker & 0x0F;
            if (low == 2 && fits(at, 4)) {
                // The bytes are assembled into an integer and its bits copied into the float, so
                // neither the machine's byte order nor alignment matters. 3F 80 00 00 gives 1.0.
                const quint32 raw = quint32(bigEndian(at, 4));
                float value;
                std::memcpy(&value, &raw, 4);
                return QVariant(double(value));
            }
            if (low == 3 && fits(at, 8)) {
                const quint64 raw = bigEndian(at, 8);
                double value;
                std::memcpy(&value, &raw, 8);
                return QVariant(value);
            }
            return std::nullopt;
        }
        case 0x3: {
            if (marker != 0x33 || !fits(at, 8))
                return std::nullopt;
            const quint64 raw = bigEndian(at, 8);
            double seconds;
            std::memcpy(&seconds, &raw, 8);
            const QDateTime date = dateFromReference(seconds);
            if (!date.isValid())
                return std::nullopt;
            return QVariant(date);
        }
        case 0x4: {
            const auto length = count(marker, at);
            if (!length || !fits(at, *length))
                return std::nullopt;
            return QVariant(QByteArray(reinterpret_cast<const char*>(m_bytes + at), qsizetype(*length)));
        }
        case 0x5: {
            const auto length = count(marker, at);
            if (!length || !fits(at, *length))
                return std::nullopt;
            return QVariant(QString::fromLatin1(reinterpret_cast<const char*>(m_bytes + at), qsizetype(*length)));
        }
        case 0x6: {
            const auto length = count(marker, at);
            // The count is in UTF-16 units, so 3 units need 6 bytes. The comparison with half the
            // maximum keeps the doubling from wrapping round to a small length that would seem to
            // fit.
            if (!length || *length > std::numeric_limits<quint64>::max() / 2 || !fits(at, *length * 2))
                return std::nullopt;
            QString text(qsizetype(*length), Qt::Uninitialized);
            for (quint64 i = 0; i < *length; ++i)
                text[qsizetype(i)] = QChar(char16_t(bigEndian(at + 2 * i, 2)));
            return QVariant(text);
        }
        case 0x8: {
            // Here the low nibble is one less than the width: 0x80 has 1 byte, 0x81 has 2. The
            // result is a plain qulonglong, which callers cannot tell from a large integer.
            const quint64 width = (marker & 0x0F) + 1;
            if (width > 8 || !fits(at, width))
                return std::nullopt;
            return QVariant(qulonglong(bigEndian(at, width)));
        }
        case 0xA:
        case 0xD: {
            const bool isDictionary = (marker >> 4) == 0xD;
            const auto length = count(marker, at);
            if (!length)
                return std::nullopt;
            // A dictionary stores all key references first, then all value references: with 3
            // entries and 1-byte references, keys take bytes 0 to 2 and values 3 to 5. Once the
            // length has passed its limit, the size is at most 200000 * 2 * 8 and cannot overflow.
            const quint64 refs = isDictionary ? 2 : 1;
            // Each member costs at least one value of the budget.
            if (*length > quint64(PropertyListReader::MaxValues) || !fits(at, *length * refs * m_refSize))
                return std::nullopt;
            if (isDictionary) {
                QVariantMap dictionary;
                for (quint64 i = 0; i < *length; ++i) {
                    const auto key = object(bigEndian(at + i * m_refSize, m_refSize), depth + 1);
                    if (!key || key->typeId() != QMetaType::QString)
                        return std::nullopt;
                    const auto value = object(bigEndian(at + (*length + i) * m_refSize, m_refSize), depth + 1);
                    if (!value)
                        return std::nullopt;
                    // A repeated key replaces the earlier value, here and in the XML reader.
                    dictionary.insert(key->toString(), *value);
                }
                return QVariant(dictionary);
            }
            QVariantList array;
            array.reserve(qsizetype(*length));
            for (quint64 i = 0; i < *length; ++i) {
                const auto value = object(bigEndian(at + i * m_refSize, m_refSize), depth + 1);
                if (!value)
                    return std::nullopt;
                array.append(*value);
            }
            return QVariant(array);
        }
        default:
            return std::nullopt;
        }
    }

    const uchar* m_bytes;
    quint64 m_size;
    quint64 m_offsetSize = 0;
    quint64 m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    qsizetype m_values = 0;
};

// The current token carries the state between calls. element() expects to stand on a start tag and
// on success leaves the reader on the matching end tag, from where nextElement() moves on to the
// next sibling.
class XmlReader
{
public:
    explicit XmlReader(const QByteArray& data)
        : m_xml(data)
    { }

    std::optional<QVariant> read()
    {
        if (!nextElement() || m_xml.name() != u"plist")
            return std::nullopt;
        if (!nextElement())
            return std::nullopt;
        // The root value has depth 1 here but 0 in BinaryReader, so XML allows 64 nested values
        // and a binary list 65.
        auto value = element(1);
        if (!value)
            return std::nullopt;
        // Nothing but the end of <plist> may follow.
        if (nextElement() || m_xml.hasError() || !m_xml.isEndElement() || m_xml.name() != u"plist")
            return std::nullopt;
        return value;
    }

private:
    // Moves to the next start element; false at an end element, the end of
    // the document or an error.
    bool nextElement()
    {
        // False has several causes, so callers look at hasError() and isEndElement() afterwards to
        // tell a proper end from stray text or broken input. Comments, the declaration and
        // whitespace are passed over.
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::Invalid:
                return false;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    return false;
                break;
            default:
                break;
            }
        }
        return false;
    }

    std::optional<QString> text()
    {
        const QString value = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return value;
    }

    // Reads the element the reader stands on, through its end.
    std::optional<QVariant> element(int depth)
    {
        if (depth > PropertyListReader::MaxDepth || ++m_values > PropertyListReader::MaxValues)
            return std::nullopt;
        // Only a view of the current token, so it has to be compared before text() or
        // nextElement() moves the reader on.
        const QStringView name = m_xml.name();
        if (name == u"string") {
            auto value = text();
            return value ? std::optional(QVariant(*value)) : std::nullopt;
        }
        if (name == u"integer") {
            const auto value = text();
            if (!value)
                return std::nullopt;
            const QString trimmed = value->trimmed();
            bool ok = false;
            // Signed is tried first, so an unsigned result means a value above
            // 9223372036854775807: 18446744073709551615 comes back as qulonglong, -5 as qlonglong.
            // Empty text fails both conversions.
            const qlonglong signedValue = trimmed.toLongLong(&ok, 10);
            if (ok)
                return QVariant(signedValue);
            const qulonglong unsignedValue = trimmed.toULongLong(&ok, 10);
            return ok ? std::optional(QVariant(unsignedValue)) : std::nullopt;
        }
        if (name == u"real") {
            const auto value = text();
            bool ok = false;
            const double real = value ? value->trimmed().toDouble(&ok) : 0;
            return ok ? std::optional(QVariant(real)) : std::nullopt;
        }
        if (name == u"true" || name == u"false") {
            const bool flag = name == u"true";
            const auto value = text();
            if (!value || !value->trimmed().isEmpty())
                return std::nullopt;
            return QVariant(flag);
        }
        if (name == u"data") {
            const auto value = text();
            if (!value)
                return std::nullopt;
            QByteArray compact;
            compact.reserve(value->size());
            // Line breaks and indentation are dropped, as the strict decoder would stop at them.
            // Characters beyond ASCII become '!', which base64 does not use; plain truncation
            // would turn U+0141 into a valid A.
            for (QChar c : *value) {
                if (!c.isSpace())
                    compact.append(char(c.unicode() < 128 ? c.unicode() : '!'));
            }
            const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? std::optional(QVariant(*decoded)) : std::nullopt;
        }
        if (name == u"date") {
            const auto value = text();
            if (!value)
                return std::nullopt;
            const QDateTime date = QDateTime::fromString(value->trimmed(), Qt::ISODate);
            return date.isValid() ? std::optional(QVariant(date)) : std::nullopt;
        }
        if (name == u"array") {
            QVariantList array;
            while (nextElement()) {
                auto value = element(depth + 1);
                if (!value)
                    return std::nullopt;
                array.append(*value);
            }
            // The loop also stops at stray text, an error or the end of the input, so only a real
            // end tag completes the array.
            if (m_xml.hasError() || !m_xml.isEndElement())
                return std::nullopt;
            return QVariant(array);
        }
        if (name == u"dict") {
            QVariantMap dictionary;
            while (nextElement()) {
                // Keys and values alternate. A key without a value fails, because nextElement()
                // then meets the end tag of the dictionary. Keys do not count against the value
                // limit here, while in BinaryReader they do.
                if (m_xml.name() != u"key")
                    return std::nullopt;
                const auto key = text();
                if (!key || !nextElement())
                    return std::nullopt;
                auto value = element(depth + 1);
                if (!value)
                    return std::nullopt;
                dictionary.insert(*key, *value);
            }
            if (m_xml.hasError() || !m_xml.isEndElement())
                return std::nullopt;
            return QVariant(dictionary);
        }
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
    qsizetype m_values = 0;
};

} // namespace

bool PropertyListReader::hasBinarySignature(const QByteArray& data) { return data.startsWith(binarySignature); }

std::optional<QVariant> PropertyListReader::read(const QByteArray& data)
{
    // Data with the binary signature is not tried as XML when the binary read fails.
    return hasBinarySignature(data) ? readBinary(data) : readXml(data);
}

std::optional<QVariant> PropertyListReader::readBinary(const QByteArray& data) { return BinaryReader(data).read(); }

std::optional<QVariant> PropertyListReader::readXml(const QByteArray& data)
{
    // Cheap refusal of what is plainly no XML (most drag data).
    qsizetype start = 0;
    if (data.startsWith("\xEF\xBB\xBF"))
        start = 3;
    while (start < data.size() && std::isspace(uchar(data.at(start))))
        ++start;
    // After a UTF-16 byte order mark characters are at least two bytes wide, so the one-byte test
    // below does not apply and the XML reader decides.
    const bool utf16 = data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF");
    if (!utf16 && (start >= data.size() || data.at(start) != '<'))
        return std::nullopt;
    return XmlReader(data).read();
}

} // namespace sorvi
