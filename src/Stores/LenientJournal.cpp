/*
 * Turns journal JSON into payloads, entries, snapshots or bare keys, tolerating members of
 * unexpected types. A payload passes each item to the entry reader, which reads the snapshots
 * inside it, and one unusable item rejects the payload. For a key alone, LineScan first tries to
 * cut the line down to the members a key needs; if it is unsure, the whole line is parsed, and
 * both routes end in the same key reader. JournalStringPool then lets equal texts share storage
 * without changing their values.
 */
#include "Stores/LenientJournal.h"

#include "Stores/LenientJson.h"
#include "Stores/PersistentStoreVersion.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <string_view>

namespace sorvi {
namespace {

std::optional<QString> trimmedText(const QJsonObject& object, const char* key)
{
    // Missing, null and blank members all come out as nullopt, so callers need not tell them
    // apart.
    QString text = lenientString(object.value(QLatin1String(key))).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString string(const QJsonObject& object, const char* key) { return lenientString(object.value(QLatin1String(key))); }

// The checks that make an entry object usable at all.
bool isUsableEntry(const QJsonObject& object, QString& persistentID)
{
    // A numeric ID is accepted too, as the text of the number: 42 becomes "42". The output is
    // written even when the check fails, so callers must drop it then.
    persistentID = string(object, "pid").trimmed();
    return !persistentID.isEmpty() && object.value(QLatin1String("before")).isObject();
}

} // namespace

namespace {

bool isCapturedValue(const QString& key, const QJsonValue& value)
{
    if (value.isNull())
        return false;
    if (!SnapshotKeys::isBlankMeansUnknown(key))
        return true;
    // For these keys a text such as "  " counts as not captured, while for other keys blank text
    // is a captured value.
    return !lenientString(value).trimmed().isEmpty();
}

} // namespace

bool isCapturedSnapshotKey(const QString& key, const QJsonObject& object)
{
    return isCapturedValue(key, object.value(key));
}

std::optional<RollbackMetadataSnapshot> lenientSnapshot(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    RollbackMetadataSnapshot snapshot;

    // One walk over the members: the object may be one of many thousands.
    QStringList inferred;
    // Both start as JSON null, which later reads as "no list given" and as an empty title.
    QJsonValue given;
    QJsonValue name;
    bool hasTitle = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue member = it.value();
        // Runs before the member is matched to a field, so this fallback list can also hold names
        // that have no field.
        if (isCapturedValue(key, member))
            inferred.append(key);
        if (key == QLatin1String(SnapshotKeys::CapturedFields)) {
            given = member;
            continue;
        }
        // Kept aside rather than stored at once: whether a title member exists is known only after
        // the walk.
        if (key == u"name") {
            name = member;
            continue;
        }
        const SnapshotKeys::Field* field = SnapshotKeys::field(key);
        if (!field)
            continue;
        switch (field->kind) {
        case SnapshotKeys::Kind::Text:
            snapshot.*field->text = lenientString(member);
            // The presence of the member decides, not its content: an empty title still keeps
            // "name" from being used.
            hasTitle = hasTitle || field->text == &RollbackMetadataSnapshot::title;
            break;
        case SnapshotKeys::Kind::Classical:
            snapshot.*field->optional = lenientString(member);
            break;
        case SnapshotKeys::Kind::Compilation:
            snapshot.compilation = lenientBool(member);
            break;
        case SnapshotKeys::Kind::Duration:
            snapshot.duration = lenientDoubleOrZero(member);
            break;
        }
    }
    if (!hasTitle)
        snapshot.title = lenientString(name);

    // An explicit list wins over the inferred names, but a single entry that is not a string
    // discards it whole: ["title", 3] falls back to inferred. An empty array is still a valid list
    // and means that nothing was captured.
    bool givenIsTextList = given.isArray();
    QStringList names;
    if (givenIsTextList) {
        const QJsonArray array = given.toArray();
        for (const QJsonValue entry : array) {
            if (!entry.isString()) {
                givenIsTextList = false;
                break;
            }
            names.append(entry.toString());
        }
    }
    snapshot.capturedFields = SnapshotKeys::sharedNameSet(givenIsTextList ? names : inferred);
    return snapshot;
}

std::optional<WriteRollbackJournalEntry> lenientJournalEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    WriteRollbackJournalEntry entry;
    // Also fills the entry's ID, already trimmed.
    if (!isUsableEntry(object, entry.persistentID))
        return std::nullopt;
    auto before = lenientSnapshot(object.value(QLatin1String("before")));
    if (!before)
        return std::nullopt;
    entry.before = std::move(*before);
    // A missing "after" repeats "before", so the entry then describes no change. Both fallbacks
    // copy entry.before and must stay below the line that sets it.
    entry.after = lenientSnapshot(object.value(QLatin1String("after"))).value_or(entry.before);
    entry.rootBefore = lenientSnapshot(object.value(QLatin1String("root_before"))).value_or(entry.before);
    // An unreadable timestamp becomes 0 instead of rejecting the entry.
    entry.timestamp = lenientDouble(object.value(QLatin1String("ts"))).value_or(0.0);

    entry.targetCode = trimmedText(object, "target_code");
    entry.operationID = trimmedText(object, "operation_id");
    entry.action = trimmedText(object, "action");
    entry.state = trimmedText(object, "state");
    entry.transactionID = trimmedText(object, "transaction_id");
    entry.rootTransactionID = trimmedText(object, "root_transaction_id");
    entry.libraryID = trimmedText(object, "library_id");
    entry.inputLineage = trimmedText(object, "input_lineage");
    entry.matchingInput = trimmedText(object, "matching_input");
    entry.producerVersion = trimmedText(object, "producer_version");

    // Unlike the snapshots above, this one has no fallback and stays unset when absent.
    entry.discoverySource = lenientSnapshot(object.value(QLatin1String("discovery_source")));
    entry.producerBuild = lenientInt(object.value(QLatin1String("producer_build")));
    return entry;
}

std::optional<WriteRollbackJournalPayload> lenientJournalPayload(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    WriteRollbackJournalPayload payload;
    // A payload without a readable version is taken as version 2.
    payload.version = lenientInt(object.value(QLatin1String("version"))).value_or(2);
    payload.producerVersion = string(object, "producer_version").trimmed();
    if (payload.producerVersion.isEmpty())
        payload.producerVersion = currentProducerVersion();
    // Set from the running program whatever the file says, whereas the version text above is
    // replaced only when blank.
    payload.producerBuild = currentBuildNumber();

    const QJsonValue items = object.value(QLatin1String("items"));
    // A missing list fails the read, while an empty array gives a payload without items.
    if (!items.isArray())
        return std::nullopt;
    const QJsonArray array = items.toArray();
    payload.items.reserve(array.size());
    // The items of one file repeat their texts many times over.
    JournalStringPool pool;
    // Used whole or not at all.
    for (const QJsonValue item : array) {
        auto entry = lenientJournalEntry(item);
        if (!entry)
            return std::nullopt;
        // Must come before the move, which empties the local entry. The shared texts outlive the
        // pool, since each QString holds its own reference to the storage.
        pool.intern(*entry);
        payload.items.append(std::move(*entry));
    }
    return payload;
}

std::optional<JournalEntryKey> lenientJournalEntryKey(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    JournalEntryKey key;
    if (!isUsableEntry(object, key.persistentID))
        return std::nullopt;
    // The fallbacks from here on mirror lenientJournalEntry. If one of the two readers changes,
    // the other must follow, or keys and entries will disagree about the same record.
    key.timestamp = lenientDouble(object.value(QLatin1String("ts"))).value_or(0.0);
    key.transactionID = trimmedText(object, "transaction_id");
    key.state = trimmedText(object, "state");
    // Equal to the trimmed ID, because lenientJournalEntry stores the trimmed form as well.
    key.storedPersistentID = key.persistentID;
    key.operationID = trimmedText(object, "operation_id");
    key.action = trimmedText(object, "action");
    return key;
}

namespace {

// A strict, conservative JSON checker for one line: it accepts only text
// that QJsonDocument accepts too and gives up (Unsure) on anything it is not
// certain about, leaving the verdict to the full parser.
class LineScan
{
public:
    // Unsure does not mean invalid, only that this scan will not vouch for the text.
    enum class Verdict { Plain, Unsure };

    // Top-level members the key reads.
    static constexpr std::array<std::string_view, 7> Wanted{
        "pid", "ts", "before", "transaction_id", "state", "operation_id", "action"};

    // Copies nothing: the cursor and the values found point into the line, which must outlive the
    // scan.
    explicit LineScan(QByteArrayView line)
        : m_p(line.data())
        , m_end(line.data() + line.size())
    { }

    // Has to run before reduced(), which may be used only after Plain; an Unsure scan can stop
    // with just some of the members found. Anything but white space after the closing brace makes
    // the line Unsure.
    Verdict run()
    {
        space();
        if (!topObject())
            return Verdict::Unsure;
        space();
        return m_p == m_end ? Verdict::Plain : Verdict::Unsure;
    }

    // {"pid":…,"ts":…,"before":{}…}: the wanted members as they stand, a
    // "before" object stood in for by an empty one.
    QByteArray reduced() const
    {
        // Members come out in the order of Wanted, not of the line:
        // {"ts":5,"x":1,"pid":"A","before":{"title":"T"}} becomes {"pid":"A","ts":5,"before":{}}.
        QByteArray out("{");
        for (size_t i = 0; i < Wanted.size(); ++i) {
            // A null pointer marks a member the line did not have; it is left out, so the key
            // reader sees it as missing.
            if (!m_found[i].data())
                continue;
            if (out.size() > 1)
                out.append(',');
            out.append('"').append(Wanted[i].data(), qsizetype(Wanted[i].size())).append("\":");
            // The key reader asks only whether "before" is an object, so its content can go. A
            // value of another type is copied as it is and fails that check just as in a full
            // parse.
            if (Wanted[i] == "before" && m_found[i].front() == '{')
                out.append("{}");
            else
                out.append(m_found[i].data(), m_found[i].size());
        }
        out.append('}');
        return out;
    }

private:
    // The top object counts as depth 1, and a container at depth 33 makes the line Unsure. This
    // bounds the recursion of value(), array() and object().
    static constexpr int MaxDepth = 32;
    // Counts the sign and the decimal point as well as the digits.
    static constexpr qsizetype MaxNumberLength = 20;

    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
    }

    bool literal(std::string_view word)
    {
        // The length is compared first so that the view never reaches past the end of the line.
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // A string; escapes other than \u are fine. Sets hadEscape.
    bool string(bool& hadEscape)
    {
        hadEscape = false;
        if (m_p == m_end || *m_p != '"')
            return false;
        ++m_p;
        while (m_p != m_end) {
            // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
            // fail the control character test below.
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                hadEscape = true;
                // Steps onto the escaped character, so an escaped quote is consumed here and does
                // not end the string.
                if (++m_p == m_end)
                    return false;
                switch (*m_p) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    ++m_p;
                    continue;
                default:
                    return false; // \u and anything else: the parser decides
                }
            }
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            // Moves the cursor past the whole sequence itself when it succeeds.
            if (!utf8())
                return false;
        }
        return false;
    }

    // One well-formed UTF-8 sequence of a character that is not a
    // surrogate or a noncharacter.
    bool utf8()
    {
        const auto* u = reinterpret_cast<const unsigned char*>(m_p);
        const auto* end = reinterpret_cast<const unsigned char*>(m_end);
        int length;
        char32_t code;
        // 0xC0 and 0xC1 are not accepted as first bytes, since they could only begin overlong
        // forms of ASCII.
        if (u[0] >= 0xC2 && u[0] <= 0xDF) {
            length = 2;
            code = u[0] & 0x1F;
        } else if (u[0] >= 0xE0 && u[0] <= 0xEF) {
            length = 3;
            code = u[0] & 0x0F;
        } else if (u[0] >= 0xF0 && u[0] <= 0xF4) {
            length = 4;
            code = u[0] & 0x07;
        } else {
            return false;
        }
        if (end - u < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((u[i] & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: C3 A9 starts with 0x03 and gives 0x03 << 6 | 0x29
            // = 0xE9.
            code = (code << 6) | (u[i] & 0x3F);
        }
        // The smallest code that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // The last test catches the two final codes of every plane, for example 0x1FFFE and
        // 0x1FFFF, which both give 0xFFFE under the mask.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)
            || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        m_p += length;
        return true;
    }

    bool digits()
    {
        const char* start = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        // At least one digit is required, which rules out "-" and "1." in number().
        return m_p != start;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?, short and without an exponent.
    bool number()
    {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return false;
        // After a leading zero no more digits are taken. For "012" the cursor stops at the 1,
        // where the caller finds neither a comma nor a closing bracket and gives up.
        if (*m_p == '0')
            ++m_p;
        else if (!digits())
            return false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E'))
            return false;
        return m_p - start <= MaxNumberLength;
    }

    bool value(int depth)
    {
        if (m_p == m_end)
            return false;
        // Escapes matter only in top-level member names, so the flag is ignored for values.
        bool escaped = false;
        switch (*m_p) {
        case '{':
            // Passing false for top keeps a nested "pid" or "state" from being taken for the
            // entry's own.
            return object(depth + 1, false);
        case '[':
            return array(depth + 1);
        case '"':
            return string(escaped);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Also reached for characters that start no JSON value; number() then finds no digit
            // and returns false.
            return number();
        }
    }

    bool array(int depth)
    {
        if (depth > MaxDepth)
            return false;
        ++m_p; // '['
        space();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        // After a comma a value must follow, so "[1,]" fails in value() at the bracket.
        for (;;) {
            space();
            if (!value(depth))
                return false;
            space();
            if (m_p == m_end)
                return false;
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            if (*m_p++ != ',')
                return false;
        }
    }

    bool object(int depth, bool top)
    {
        if (depth > MaxDepth || m_p == m_end || *m_p != '{')
            return false;
        ++m_p;
        space();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            space();
            const char* keyStart = m_p + 1;
            bool escaped = false;
            if (!string(escaped))
                return false;
            // The raw bytes between the quotes; string() has left the cursor just past the closing
            // one, hence the minus one.
            const std::string_view key(keyStart, size_t(m_p - 1 - keyStart));
            if (top && escaped)
                return false; // an escaped name could spell a wanted one
            space();
            if (m_p == m_end || *m_p++ != ':')
                return false;
            space();
            // Taken after the white space and measured before the next, so the remembered value is
            // exactly its own text.
            const char* valueStart = m_p;
            if (!value(depth))
                return false;
            if (top && !remember(key, QByteArrayView(valueStart, m_p - valueStart)))
                return false;
            space();
            if (m_p == m_end)
                return false;
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            if (*m_p++ != ',')
                return false;
        }
    }

    bool topObject() { return object(1, true); }

    // False for a wanted member given twice: which one counts is the
    // parser's business.
    bool remember(std::string_view key, QByteArrayView value)
    {
        for (size_t i = 0; i < Wanted.size(); ++i) {
            if (key != Wanted[i])
                continue;
            if (m_found[i].data())
                return false;
            m_found[i] = value;
        }
        return true;
    }

    const char* m_p;
    const char* m_end;
    // Parallel to Wanted: slot i holds the value text of Wanted[i], or a null view while it has
    // not been seen.
    std::array<QByteArrayView, Wanted.size()> m_found{};
};

// Shared by both routes, so a reduced line and a full one are judged by the same parser and the
// same key reader.
std::optional<JournalEntryKey> keyOfParsed(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return lenientJournalEntryKey(QJsonValue(document.object()));
}

} // namespace

std::optional<JournalEntryKey> lenientJournalEntryKey(QByteArrayView line)
{
    LineScan scan(line);
    // The reduced text is usually far shorter than the line, as the snapshots are gone. Unsure
    // lines, even broken ones, get their answer from the full parse.
    if (scan.run() == LineScan::Verdict::Plain)
        return keyOfParsed(scan.reduced());
    return keyOfParsed(line);
}

void JournalStringPool::intern(QString& text)
{
    if (text.isEmpty())
        return;
    const auto it = m_texts.constFind(text);
    // The value stays the same; the assignment only swaps the text's storage for the pooled one.
    // The first text of each value becomes the one later texts share.
    if (it != m_texts.constEnd())
        text = *it;
    else
        m_texts.insert(text);
}

void JournalStringPool::intern(RollbackMetadataSnapshot& snapshot)
{
    // The table is looked up once, on the first call, because this runs for several snapshots of
    // every entry.
    static const std::vector<const SnapshotKeys::Field*> fields = [] {
        std::vector<const SnapshotKeys::Field*> list;
        for (const QString& key : SnapshotKeys::fieldKeys())
            list.push_back(SnapshotKeys::field(key));
        return list;
    }();
    for (const SnapshotKeys::Field* field : fields) {
        // Fields with neither pointer set hold no text and are passed over.
        if (field->text)
            intern(snapshot.*field->text);
        else if (field->optional)
            intern(snapshot.*field->optional);
    }
}

void JournalStringPool::intern(WriteRollbackJournalEntry& entry)
{
    intern(entry.persistentID);
    intern(entry.targetCode);
    intern(entry.before);
    intern(entry.after);
    // Optional snapshots are entered only when set, as dereferencing an empty optional is
    // undefined.
    if (entry.rootBefore)
        intern(*entry.rootBefore);
    intern(entry.operationID);
    intern(entry.action);
    if (entry.discoverySource)
        intern(*entry.discoverySource);
    for (auto* text : {&entry.state, &entry.transactionID, &entry.rootTransactionID, &entry.libraryID,
             &entry.inputLineage, &entry.matchingInput, &entry.producerVersion})
        intern(*text);
}

void JournalStringPool::intern(JournalEntryKey& key)
{
    // In keys read from JSON the two IDs are equal, so the second finds the text the first has
    // just pooled.
    intern(key.persistentID);
    intern(key.storedPersistentID);
    intern(key.transactionID);
    intern(key.state);
    intern(key.operationID);
    intern(key.action);
}

JournalEntryKey journalEntryKey(const WriteRollbackJournalEntry& entry)
{
    // The values follow the declaration order of JournalEntryKey. Several neighbours share a type,
    // so swapping two of them would still compile. The trimmed ID comes first, and the ID as the
    // entry holds it goes into storedPersistentID.
    return {entry.timestamp, entry.persistentID.trimmed(), entry.transactionID, entry.state, entry.persistentID,
        entry.operationID, entry.action};
}

} // namespace sorvi
