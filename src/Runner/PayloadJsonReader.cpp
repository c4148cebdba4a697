#include "Runner/PayloadJsonReader.h"

#include <QByteArray>
#include <QSet>

#include <cstring>

namespace sorvi {
namespace {

bool isDigit(uchar c) { return c >= '0' && c <= '9'; }

int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the UTF-8 sequence at p that encodes one code point (no
// overlong form, no surrogate, nothing past U+10FFFF), or -1; its code point
// goes to point.
int utf8Sequence(const uchar* p, const uchar* end, char32_t& point)
{
    const uchar lead = *p;
    int length;
    char32_t least;
    if (lead < 0xC2)
        return -1;
    if (lead < 0xE0) {
        length = 2;
        least = 0x80;
        point = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        least = 0x800;
        point = lead & 0x0F;
    } else if (lead < 0xF5) {
        length = 4;
        least = 0x10000;
        point = lead & 0x07;
    } else {
        return -1;
    }
    if (end - p < length)
        return -1;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        point = (point << 6) | (p[i] & 0x3F);
    }
    if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return -1;
    return length;
}

// QJsonDocument's parser step by step (its errors all refuse the text, so
// only whether a step fails matters).
class Parser
{
public:
    Parser(QByteArrayView json)
        : m_at(reinterpret_cast<const uchar*>(json.data()))
        , m_end(m_at + json.size())
    { }

    bool readDocument(const QLatin1StringView* keys, qsizetype keyCount, PayloadJsonValue* values)
    {
        if (m_end - m_at > 3 && m_at[0] == 0xEF && m_at[1] == 0xBB && m_at[2] == 0xBF)
            m_at += 3;
        if (nextToken() != '{')
            return false;
        const bool read = object([&] {
            QString escapedKey;
            QByteArrayView key;
            if (!string(nullptr, &key, &escapedKey))
                return false;
            qsizetype slot = -1;
            if (!key.isNull()) {
                for (qsizetype i = 0; i < keyCount && slot < 0; ++i)
                    if (keys[i].size() == key.size() && std::memcmp(keys[i].data(), key.data(), key.size()) == 0)
                        slot = i;
            } else {
                for (qsizetype i = 0; i < keyCount && slot < 0; ++i)
                    if (escapedKey == keys[i])
                        slot = i;
            }
            if (!nameSeparator())
                return false;
            if (slot < 0)
                return value(nullptr);
            values[slot] = PayloadJsonValue();
            return value(&values[slot]);
        });
        if (!read)
            return false;
        eatSpace();
        return m_at == m_end;
    }

private:
    bool eatSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
        return m_at < m_end;
    }

    // The next structural character, or 0 for anything else.
    char nextToken()
    {
        if (!eatSpace())
            return 0;
        const uchar token = *m_at++;
        switch (token) {
        case '[':
        case '{':
        case ':':
        case ',':
        case ']':
        case '}':
        case '"':
            return char(token);
        default:
            return 0;
        }
    }

    bool nameSeparator() { return nextToken() == ':' && eatSpace(); }

    // After the opening brace; member() reads from a key's opening quote
    // on to the end of its value.
    template <typename Member> bool object(Member&& member)
    {
        if (++m_depth > PayloadJsonReader::NestingLimit)
            return false;
        char token = nextToken();
        while (token == '"') {
            if (!member())
                return false;
            token = nextToken();
            if (token != ',')
                break;
            token = nextToken();
            if (token == '}')
                return false;
        }
        if (token != '}')
            return false;
        --m_depth;
        return true;
    }

    // After the opening bracket.
    bool array()
    {
        if (++m_depth > PayloadJsonReader::NestingLimit)
            return false;
        if (!eatSpace())
            return false;
        if (*m_at == ']') {
            ++m_at;
        } else {
            for (;;) {
                if (!eatSpace() || !value(nullptr))
                    return false;
                const char token = nextToken();
                if (token == ']')
                    break;
                if (token != ',')
                    return false;
            }
        }
        --m_depth;
        return true;
    }

    // An object as a map of strings; a member of another type makes it
    // "other" (the last of a repeated key counts).
    bool stringMap(PayloadJsonValue& out)
    {
        QMap<QString, QString> map;
        QSet<QString> notText;
        const bool read = object([&] {
            QString key;
            if (!string(&key, nullptr, nullptr) || !nameSeparator())
                return false;
            PayloadJsonValue member;
            if (!value(&member, false))
                return false;
            if (member.type == PayloadJsonValue::Type::string) {
                map.insert(key, member.string);
                notText.remove(key);
            } else {
                map.remove(key);
                notText.insert(key);
            }
            return true;
        });
        if (!read)
            return false;
        if (notText.isEmpty()) {
            out.type = PayloadJsonValue::Type::stringMap;
            out.stringMap = std::move(map);
        } else {
            out.type = PayloadJsonValue::Type::other;
        }
        return true;
    }

    bool literal(const char* rest, qsizetype length)
    {
        // The parser wants one more character after the word.
        if (m_end - m_at < length + 1 || std::memcmp(m_at, rest, size_t(length)) != 0)
            return false;
        m_at += length;
        return true;
    }

    // A value at the current character; out: where it goes (none: only
    // checked). Objects are read as maps of strings where mapsToo.
    bool value(PayloadJsonValue* out, bool mapsToo = true)
    {
        using Type = PayloadJsonValue::Type;
        auto set = [out](Type type) {
            if (out)
                out->type = type;
        };
        switch (*m_at++) {
        case 'n':
            set(Type::null);
            return literal("ull", 3);
        case 't':
            set(Type::boolean);
            if (out)
                out->boolean = true;
            return literal("rue", 3);
        case 'f':
            set(Type::boolean);
            return literal("alse", 4);
        case '"':
            set(Type::string);
            return string(out ? &out->string : nullptr, nullptr, nullptr);
        case '[':
            set(Type::other);
            return array();
        case '{':
            if (out && mapsToo)
                return stringMap(*out);
            set(Type::other);
            return object([this] { return string(nullptr, nullptr, nullptr) && nameSeparator() && value(nullptr); });
        case ',':
        case '}':
        case ']':
            return false;
        default:
            --m_at;
            set(Type::number);
            return number(out ? &out->number : nullptr);
        }
    }

    bool number(double* out)
    {
        const uchar* start = m_at;
        bool isInteger = true;
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        const uchar* digits = m_at;
        if (m_at < m_end && *m_at == '0') {
            ++m_at;
        } else {
            while (m_at < m_end && isDigit(*m_at))
                ++m_at;
        }
        const uchar* digitsEnd = m_at;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            while (m_at < m_end && isDigit(*m_at)) {
                isInteger = isInteger && *m_at == '0';
                ++m_at;
            }
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            isInteger = false;
            ++m_at;
            if (m_at < m_end && (*m_at == '-' || *m_at == '+'))
                ++m_at;
            while (m_at < m_end && isDigit(*m_at))
                ++m_at;
        }
        if (m_at >= m_end)
            return false;
        // Plain whole numbers of up to 18 digits fit in 64 bits.
        if (m_at == digitsEnd && digitsEnd > digits && digitsEnd - digits <= 18) {
            qint64 whole = 0;
            for (const uchar* c = digits; c < digitsEnd; ++c)
                whole = whole * 10 + (*c - '0');
            if (out)
                *out = double(digits == start ? whole : -whole);
            return true;
        }
        // Anything else as the parser reads it: a whole number in 64 bits,
        // else a finite double that did not vanish, kept as a whole number
        // when it is one (so -0 reads as 0).
        const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(start), m_at - start);
        bool ok = false;
        if (isInteger) {
            const qint64 whole = text.toLongLong(&ok);
            if (ok) {
                if (out)
                    *out = double(whole);
                return true;
            }
        }
        const double read = text.toDouble(&ok);
        if (!ok)
            return false;
        if (out)
            *out = read == 0 ? 0.0 : read;
        return true;
    }

    // After the opening quote, on to after the closing one. Its text goes to
    // out, or, for a key, its bytes to raw when they are ASCII without an
    // escape (else raw is null, and escaped gets the text of one with an
    // escape).
    bool string(QString* out, QByteArrayView* raw, QString* escaped)
    {
        const uchar* start = m_at;
        bool ascii = true;
        bool escapes = false;
        while (m_at < m_end) {
            const uchar c = *m_at;
            if (c == '"')
                break;
            if (c == '\\') {
                escapes = true;
                if (++m_at >= m_end)
                    return false;
                if (*m_at++ == 'u') {
                    if (m_end - m_at < 4)
                        return false;
                    for (int i = 0; i < 4; ++i)
                        if (hexValue(*m_at++) < 0)
                            return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++m_at;
                continue;
            }
            ascii = false;
            char32_t point;
            const int length = utf8Sequence(m_at, m_end, point);
            if (length < 0)
                return false;
            m_at += length;
        }
        // The closing quote may not be the last character.
        if (m_end - m_at < 2)
            return false;
        const uchar* stop = m_at++;
        const char* bytes = reinterpret_cast<const char*>(start);
        if (raw) {
            *raw = ascii && !escapes ? QByteArrayView(bytes, stop - start) : QByteArrayView();
            if (!escapes)
                return true;
            out = escaped;
        }
        if (!out)
            return true;
        if (!escapes) {
            *out = ascii ? QString::fromLatin1(bytes, stop - start) : QString::fromUtf8(bytes, stop - start);
            return true;
        }
        out->clear();
        out->reserve(stop - start);
        for (const uchar* c = start; c < stop;) {
            char32_t point;
            if (*c == '\\') {
                const uchar escape = c[1];
                c += 2;
                switch (escape) {
                case 'b':
                    point = 0x8;
                    break;
                case 'f':
                    point = 0xC;
                    break;
                case 'n':
                    point = 0xA;
                    break;
                case 'r':
                    point = 0xD;
                    break;
                case 't':
                    point = 0x9;
                    break;
                case 'u':
                    point = char32_t(
                        (hexValue(c[0]) << 12) | (hexValue(c[1]) << 8) | (hexValue(c[2]) << 4) | hexValue(c[3]));
                    c += 4;
                    break;
                default:
                    // Any other escaped byte stands for itself, as a Latin-1
                    // character.
                    point = escape;
                    break;
                }
            } else if (*c < 0x80) {
                point = *c++;
            } else {
                c += utf8Sequence(c, stop, point);
            }
            if (point > 0xFFFF) {
                out->append(QChar(QChar::highSurrogate(point)));
                out->append(QChar(QChar::lowSurrogate(point)));
            } else {
                out->append(QChar(char16_t(point)));
            }
        }
        return true;
    }

    const uchar* m_at;
    const uchar* m_end;
    int m_depth = 0;
};

} // namespace

bool PayloadJsonReader::readObject(
    QByteArrayView json, const QLatin1StringView* keys, qsizetype keyCount, PayloadJsonValue* values)
{
    return Parser(json).readDocument(keys, keyCount, values);
}

} // namespace sorvi
