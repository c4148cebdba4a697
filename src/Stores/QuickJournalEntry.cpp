#include "Stores/QuickJournalEntry.h"

#include "Stores/LenientJournal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace sorvi {
namespace {

class Scanner
{
public:
    explicit Scanner(QByteArrayView json)
        : m_at(json.data())
        , m_end(json.data() + json.size())
    { }

    bool atEnd() const { return m_at == m_end; }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool word(QByteArrayView text)
    {
        if (m_end - m_at < text.size() || QByteArrayView(m_at, text.size()) != text)
            return false;
        m_at += text.size();
        return true;
    }

    // A string's bytes between its quotes: no control characters, escapes
    // other than \u allowed (escaped tells whether there was one). Bytes past
    // ASCII only where wide is given (texts, not keys); it tells whether
    // there were any, and decoding checks that they are UTF-8.
    bool rawString(QByteArrayView& raw, bool& escaped, bool* wide = nullptr)
    {
        if (!take('"'))
            return false;
        const char* start = m_at;
        escaped = false;
        while (m_at != m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                raw = QByteArrayView(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!wide)
                    return false;
                *wide = true;
            }
            if (c == '\\') {
                if (m_end - m_at < 2)
                    return false;
                switch (m_at[1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                default:
                    return false;
                }
                escaped = true;
                ++m_at;
            }
            ++m_at;
        }
        return false;
    }

    bool string(QString& out)
    {
        QByteArrayView raw;
        bool escaped = false;
        bool wide = false;
        if (!rawString(raw, escaped, &wide))
            return false;
        if (!escaped && !wide) {
            out = QString::fromLatin1(raw);
            return true;
        }
        QByteArray bytes;
        if (escaped) {
            bytes.reserve(raw.size());
            for (qsizetype i = 0; i < raw.size(); ++i) {
                char c = raw[i];
                if (c == '\\') {
                    switch (c = raw[++i]) {
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    default:
                        break;
                    }
                }
                bytes.append(c);
            }
            raw = bytes;
        }
        if (!wide) {
            out = QString::fromLatin1(raw);
            return true;
        }
        // The full parse refuses bytes that are not UTF-8; a text that does
        // not come back byte for byte is left to it.
        QString text = QString::fromUtf8(raw);
        if (text.toUtf8() != raw)
            return false;
        out = std::move(text);
        return true;
    }

    // A string read as string() reads it, without keeping it. Escapes
    // stand only for ASCII, so the bytes as written are UTF-8 exactly when
    // the text comes back byte for byte.
    bool checkString()
    {
        QByteArrayView raw;
        bool escaped = false;
        bool wide = false;
        if (!rawString(raw, escaped, &wide))
            return false;
        return !wide || raw.isValidUtf8();
    }

    // JSON's number grammar. Like the full parse, a number without a
    // fraction or exponent is a 64-bit integer when it fits; one that does
    // not fit, or a double out of range, is left to the full parse.
    struct Number
    {
        bool integer = false;
        qint64 whole = 0;
        double value = 0;
    };
    bool number(Number& out)
    {
        const char* start = m_at;
        take('-');
        if (!take('0') && !digits())
            return false;
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (!digits())
                return false;
        }
        if (take('e') || take('E')) {
            integer = false;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        if (integer) {
            qint64 whole = 0;
            const auto [end, error] = std::from_chars(start, m_at, whole);
            if (error != std::errc() || end != m_at)
                return false;
            out = {true, whole, double(whole)};
            return true;
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_at, value, std::chars_format::general);
        if (error != std::errc() || end != m_at || !std::isfinite(value))
            return false;
        // The full parse keeps a whole double as an integer, so -0.0 reads
        // as 0.
        if (value == 0)
            value = 0;
        out = {false, 0, value};
        return true;
    }

    bool skipValue(int depth = 0)
    {
        if (depth > 32)
            return false;
        QByteArrayView raw;
        bool escaped = false;
        if (m_at != m_end && *m_at == '"')
            return rawString(raw, escaped);
        if (take('{')) {
            if (take('}'))
                return true;
            do {
                if (!rawString(raw, escaped) || !take(':') || !skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        }
        if (take('[')) {
            if (take(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        }
        if (word("true") || word("false") || word("null"))
            return true;
        Number skipped;
        return number(skipped);
    }

    // An object whose keys are plain and strictly in order (so none comes
    // twice); member(key) reads each value.
    template <typename Member> bool object(Member&& member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        QByteArrayView previous;
        bool first = true;
        do {
            QByteArrayView key;
            bool escaped = false;
            if (!rawString(key, escaped) || escaped || (!first && !(previous < key)) || !take(':') || !member(key))
                return false;
            previous = key;
            first = false;
        } while (take(','));
        return take('}');
    }

private:
    bool digits()
    {
        const char* start = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != start;
    }

    const char* m_at;
    const char* m_end;
};

// The snapshot field keys in byte order, for lookups by the bytes of a key.
struct FieldKey
{
    QByteArray key;
    QString name;
    const SnapshotKeys::Field* field;
};

const std::vector<FieldKey>& fieldKeys()
{
    static const std::vector<FieldKey> keys = [] {
        std::vector<FieldKey> list;
        for (const QString& name : SnapshotKeys::fieldKeys())
            list.push_back({name.toLatin1(), name, SnapshotKeys::field(name)});
        std::sort(list.begin(), list.end(), [](const FieldKey& a, const FieldKey& b) { return a.key < b.key; });
        return list;
    }();
    return keys;
}

const FieldKey* fieldKey(QByteArrayView key)
{
    const auto& keys = fieldKeys();
    const auto it = std::lower_bound(
        keys.begin(), keys.end(), key, [](const FieldKey& a, QByteArrayView b) { return QByteArrayView(a.key) < b; });
    return it != keys.end() && QByteArrayView(it->key) == key ? &*it : nullptr;
}

// Reads a text into out, or only checks it where out is null.
bool text(Scanner& in, QString* out) { return out ? in.string(*out) : in.checkString(); }

bool optionalText(Scanner& in, std::optional<QString>* out)
{
    if (in.word("null"))
        return true;
    if (!out)
        return in.checkString();
    QString text;
    if (!in.string(text))
        return false;
    *out = std::move(text);
    return true;
}

// Reads a snapshot into out, or only checks it, as reading would, where out
// is null.
bool snapshot(Scanner& in, std::optional<RollbackMetadataSnapshot>* out)
{
    if (in.word("null"))
        return true;
    RollbackMetadataSnapshot snapshot;
    QStringList present;
    std::optional<QStringList> given;
    const bool read = in.object([&](QByteArrayView key) {
        if (key == SnapshotKeys::CapturedFields) {
            if (in.word("null"))
                return true;
            QStringList names;
            if (!in.take('['))
                return false;
            if (!in.take(']')) {
                do {
                    QString name;
                    if (!text(in, out ? &name : nullptr))
                        return false;
                    if (out)
                        names.append(std::move(name));
                } while (in.take(','));
                if (!in.take(']'))
                    return false;
            }
            given = std::move(names);
            return true;
        }
        const FieldKey* known = fieldKey(key);
        if (!known)
            return in.skipValue();
        if (in.word("null"))
            return true;
        if (out)
            present.append(known->name);
        switch (known->field->kind) {
        case SnapshotKeys::Kind::Text:
            return text(in, out ? &(snapshot.*known->field->text) : nullptr);
        case SnapshotKeys::Kind::Classical:
            return optionalText(in, out ? &(snapshot.*known->field->optional) : nullptr);
        case SnapshotKeys::Kind::Compilation:
            if (in.word("true"))
                snapshot.compilation = true;
            else if (in.word("false"))
                snapshot.compilation = false;
            else
                return false;
            return true;
        case SnapshotKeys::Kind::Duration: {
            Scanner::Number duration;
            if (!in.number(duration))
                return false;
            snapshot.duration = duration.value;
            return true;
        }
        }
        return false;
    });
    if (!read)
        return false;
    if (out) {
        SnapshotKeys::settleCapturedFields(snapshot, given ? std::move(*given) : std::move(present));
        *out = std::move(snapshot);
    }
    return true;
}

// The entry, or where only the key is wanted, the members of its key (the
// rest checked as reading them would check them).
std::optional<WriteRollbackJournalEntry> readEntry(QByteArrayView json, bool whole)
{
    using E = WriteRollbackJournalEntry;
    struct TextMember
    {
        QByteArrayView key;
        std::optional<QString> E::*member;
        bool ofKey;
    };
    static constexpr TextMember texts[] = {
        {"action", &E::action, true},
        {"input_lineage", &E::inputLineage, false},
        {"library_id", &E::libraryID, false},
        {"matching_input", &E::matchingInput, false},
        {"operation_id", &E::operationID, true},
        {"producer_version", &E::producerVersion, false},
        {"root_transaction_id", &E::rootTransactionID, false},
        {"state", &E::state, true},
        {"target_code", &E::targetCode, false},
        {"transaction_id", &E::transactionID, true},
    };

    Scanner in(json);
    WriteRollbackJournalEntry entry;
    std::optional<RollbackMetadataSnapshot> before, after, rootBefore;
    auto kept = [whole](std::optional<RollbackMetadataSnapshot>& snapshot) { return whole ? &snapshot : nullptr; };
    const bool read = in.object([&](QByteArrayView key) {
        for (const TextMember& text : texts) {
            if (key == text.key)
                return optionalText(in, whole || text.ofKey ? &(entry.*text.member) : nullptr);
        }
        if (key == "pid") {
            std::optional<QString> pid;
            if (!optionalText(in, &pid))
                return false;
            entry.persistentID = pid.value_or(QString());
            return true;
        }
        if (key == "ts" || key == "producer_build") {
            if (in.word("null"))
                return true;
            Scanner::Number number;
            if (!in.number(number))
                return false;
            if (key == "ts") {
                entry.timestamp = number.value;
                return true;
            }
            // A whole number written as a double, or one a double may hold
            // only roughly, is left to the full parse.
            constexpr qint64 Exact = qint64(1) << 53;
            if (!number.integer || number.whole > Exact || number.whole < -Exact)
                return false;
            entry.producerBuild = number.whole;
            return true;
        }
        if (key == "before")
            return snapshot(in, kept(before));
        if (key == "after")
            return snapshot(in, kept(after));
        if (key == "root_before")
            return snapshot(in, kept(rootBefore));
        if (key == "discovery_source")
            return snapshot(in, kept(entry.discoverySource));
        return in.skipValue();
    });
    if (!read || !in.atEnd())
        return std::nullopt;
    if (whole) {
        // A missing "before" is the empty snapshot, without a captured set.
        entry.before = before.value_or(RollbackMetadataSnapshot{});
        entry.after = after.value_or(entry.before);
        entry.rootBefore = rootBefore.value_or(entry.before);
    }
    return entry;
}

} // namespace

std::optional<WriteRollbackJournalEntry> quickJournalEntry(QByteArrayView json) { return readEntry(json, true); }

std::optional<JournalEntryKey> quickJournalEntryKey(QByteArrayView json)
{
    const std::optional<WriteRollbackJournalEntry> entry = readEntry(json, false);
    if (!entry)
        return std::nullopt;
    return journalEntryKey(*entry);
}

} // namespace sorvi
