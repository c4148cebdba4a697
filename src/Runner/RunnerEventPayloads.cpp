/*
 * Turns event lines, a prefix followed by Base64 text of a JSON object, into typed payloads and
 * then into records, and merges records that belong together. A line passes through
 * payloadBytes(), decode() puts each known member into a numbered slot, and fromSlots() moves the
 * slots into the payload under strict type rules. Key list, reading and writing all walk fields(),
 * so they cannot disagree on names or order. A refused line gives nullopt without a reason.
 * Functions that take a time use it when the payload has no ts of its own.
 */
#include "Runner/RunnerEventPayloads.h"

#include "Common/StrictJson.h"
#include "Runner/PayloadJsonReader.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <array>

namespace sorvi {
namespace {

// One visitor per direction; every payload names its keys once, in fields().
// Reading takes each member from its slot, filled in one pass over the
// object, with the strict rules: a plain member is required (missing, null or
// of another type refuses the payload), an optional one may be missing or
// null.
struct SlotReader
{
    // Must point to at least as many slots as fields() visits, in the same order, since members
    // are found by position and not by key.
    PayloadJsonValue* members;
    int next = 0;
    // Once false it stays false: the remaining members are still visited, but fromSlots() discards
    // the payload.
    bool ok = true;

    // The member's value, or null when missing or null.
    PayloadJsonValue* take()
    {
        // The position advances for a missing member too; otherwise all later members would read
        // their neighbour's slot.
        PayloadJsonValue& value = members[next++];
        return value.type == PayloadJsonValue::Type::missing || value.type == PayloadJsonValue::Type::null ? nullptr
                                                                                                           : &value;
    }
    // Moves the text out, so a slot can be read once. An empty text is accepted here; decodeLine()
    // is what refuses an empty ID.
    void operator()(const char*, QString& out)
    {
        PayloadJsonValue* value = take();
        if (value && value->type == PayloadJsonValue::Type::string)
            out = std::move(value->string);
        else
            ok = false;
    }
    // An optional member of the type, as read() takes it.
    template <typename T, typename Read> void optional(std::optional<T>& out, PayloadJsonValue::Type type, Read read)
    {
        // Missing or null leaves out untouched, while a wrong type refuses the payload: a
        // "duration" sent as the text "12" is an error, not an absent duration.
        PayloadJsonValue* value = take();
        if (!value)
            return;
        if (value->type == type)
            out = read(*value);
        else
            ok = false;
    }
    void operator()(const char*, std::optional<QString>& out)
    {
        optional(out, PayloadJsonValue::Type::string, [](PayloadJsonValue& v) { return std::move(v.string); });
    }
    void operator()(const char*, std::optional<double>& out)
    {
        optional(out, PayloadJsonValue::Type::number, [](PayloadJsonValue& v) { return v.number; });
    }
    void operator()(const char*, std::optional<bool>& out)
    {
        optional(out, PayloadJsonValue::Type::boolean, [](PayloadJsonValue& v) { return v.boolean; });
    }
    void operator()(const char*, std::optional<StringMap>& out)
    {
        optional(out, PayloadJsonValue::Type::stringMap, [](PayloadJsonValue& v) { return std::move(v.stringMap); });
    }
};

// Plain members are written even when empty, because reading requires them. Unset optional members
// are left out, which reads back as unset.
struct Writer
{
    QJsonObject& o;
    void operator()(const char* key, const QString& v) { o.insert(QLatin1String(key), v); }
    void operator()(const char* key, const std::optional<QString>& v)
    {
        if (v)
            o.insert(QLatin1String(key), *v);
    }
    void operator()(const char* key, const std::optional<double>& v)
    {
        if (v)
            o.insert(QLatin1String(key), *v);
    }
    void operator()(const char* key, const std::optional<bool>& v)
    {
        if (v)
            o.insert(QLatin1String(key), *v);
    }
    void operator()(const char* key, const std::optional<StringMap>& v)
    {
        if (v)
            o.insert(QLatin1String(key), stringMapToJson(*v));
    }
};

// The order of the calls fixes the slot numbers, for keysOf() as well as for SlotReader. A new
// member needs one entry here, and its type needs an overload in both visitors. P may be const, as
// it is when encode() calls this.
template <typename P, typename V> void fields(P& p, V&& v)
{
    if constexpr (std::is_same_v<std::remove_const_t<P>, RuntimeIssueEventPayload>) {
        v("pid", p.pid), v("title", p.title), v("artist", p.artist), v("album", p.album);
        v("album_artist", p.albumArtist), v("reason", p.reason), v("category", p.category);
        v("target_code", p.targetCode), v("correction", p.correction), v("ts", p.ts);
    } else if constexpr (std::is_same_v<std::remove_const_t<P>, ResolvedIssueEventPayload>) {
        v("pid", p.pid), v("ts", p.ts);
    } else if constexpr (std::is_same_v<std::remove_const_t<P>, DryRunResolveEventPayload>) {
        v("composer", p.composer), v("work", p.work), v("movement", p.movement);
        v("movement_number", p.movementNumber), v("movement_count", p.movementCount);
        v("pid", p.pid), v("title", p.title), v("artist", p.artist), v("album", p.album);
        v("album_artist", p.albumArtist), v("sort_album", p.sortAlbum), v("sort_artist", p.sortArtist);
        v("sort_album_artist", p.sortAlbumArtist), v("duration", p.duration), v("genre", p.genre);
        v("status", p.status), v("target_code", p.targetCode), v("skip_reason", p.skipReason);
        v("correction", p.correction), v("review_required", p.reviewRequired);
        v("review_category", p.reviewCategory), v("review_reason", p.reviewReason);
    } else {
        // A payload type without a branch of its own stops the build here instead of being read
        // with the wrong keys.
        static_assert(std::is_same_v<std::remove_const_t<P>, RecentWriteEventPayload>);
        // These keys are spelled unlike those above, "albumArtist" here against "album_artist"
        // there. Keys are matched exactly, so the two styles are not interchangeable.
        v("shareCatalogID", p.shareCatalogID), v("shareISRC", p.shareISRC), v("shareArtworkURL", p.shareArtworkURL);
        v("pid", p.pid), v("title", p.title), v("artist", p.artist), v("album", p.album);
        v("albumArtist", p.albumArtist), v("ts", p.ts), v("regroupBefore", p.regroupBefore);
        v("regroupAfter", p.regroupAfter);
    }
}

// The keys of the payload's field list, in its order.
template <typename P> const QList<QLatin1StringView>& keysOf()
{
    // Built once per payload type by walking an empty payload; the probe's values are ignored.
    static const QList<QLatin1StringView> keys = [] {
        QList<QLatin1StringView> result;
        P probe;
        fields(probe, [&result](const char* key, auto&) { result.append(QLatin1StringView(key)); });
        return result;
    }();
    return keys;
}

template <typename P> std::optional<P> fromSlots(PayloadJsonValue* values)
{
    P payload;
    SlotReader reader{values};
    // The reader is passed as a named object and bound by reference, so the ok tested below is the
    // one the visits changed.
    fields(payload, reader);
    if (!reader.ok)
        return std::nullopt;
    return payload;
}

// The members of a parsed object in the payload's slots.
template <typename P> std::optional<P> decode(const QJsonObject& object)
{
    using Type = PayloadJsonValue::Type;
    const QList<QLatin1StringView>& keys = keysOf<P>();
    // The longest field list has 22 keys, so the slots fit the 32 inline places without a heap
    // allocation. A slot that no key fills keeps its default state.
    QVarLengthArray<PayloadJsonValue, 32> values(keys.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // A key outside the field list is skipped, so additional members do not refuse the
        // payload.
        const qsizetype slot = keys.indexOf(it.key());
        if (slot < 0)
            continue;
        const QJsonValue member = it.value();
        PayloadJsonValue& value = values[slot];
        if (member.isNull()) {
            value.type = Type::null;
        } else if (member.isBool()) {
            value.type = Type::boolean;
            value.boolean = member.toBool();
        } else if (member.isDouble()) {
            value.type = Type::number;
            value.number = member.toDouble();
        } else if (member.isString()) {
            value.type = Type::string;
            value.string = member.toString();
        } else if (member.isObject()) {
            const QJsonObject map = member.toObject();
            value.type = Type::stringMap;
            // Stops at the first value that is not a text: {"title":"A","n":1} becomes
            // Type::other, which refuses the payload even where the map is optional.
            for (auto entry = map.constBegin(); entry != map.constEnd() && value.type == Type::stringMap; ++entry) {
                if (entry.value().isString())
                    value.stringMap.insert(entry.key(), entry.value().toString());
                else
                    value.type = Type::other;
            }
        } else {
            // An array ends up here; no member accepts this type, so under a known key it refuses
            // the payload.
            value.type = Type::other;
        }
    }
    return fromSlots<P>(values.data());
}

// Straight from the payload's JSON bytes.
template <typename P> std::optional<P> decode(QByteArrayView json)
{
    // Fills the same slot layout as the overload above, but without building a QJsonDocument for
    // each line.
    const QList<QLatin1StringView>& keys = keysOf<P>();
    QVarLengthArray<PayloadJsonValue, 32> values(keys.size());
    if (!PayloadJsonReader::readObject(json, keys.constData(), keys.size(), values.data()))
        return std::nullopt;
    return fromSlots<P>(values.data());
}

template <typename P> QJsonObject encode(const P& payload)
{
    QJsonObject object;
    // The temporary Writer holds a reference, so its inserts land in the object returned below.
    fields(payload, Writer{object});
    return object;
}

// Complete four-character groups of the standard alphabet, "=" only as
// padding at the end.
bool isStandardBase64(QStringView text)
{
    // "QQ==" passes; "QQ=" fails on its length and "Q=Q=" on the letter after padding. An empty
    // text passes too, so the caller has to refuse it itself.
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (c == u'=')
            ++padding;
        else if (!letter || padding > 0)
            return false;
    }
    // Catches a group such as "====", which the loop lets through.
    return padding <= 2;
}

// The value of a character of the standard Base64 alphabet, or -1.
int base64Value(char16_t c)
{
    // Computed at compile time: 'A' gives 0, 'a' 26, '0' 52 and '/' 63. "=" stays at -1, so
    // padding in the wrong place is refused like a stray character.
    static constexpr auto values = [] {
        std::array<qint8, 128> table{};
        for (qint8& value : table)
            value = -1;
        for (int i = 0; i < 26; ++i) {
            table['A' + i] = qint8(i);
            table['a' + i] = qint8(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            table['0' + i] = qint8(52 + i);
        table['+'] = 62;
        table['/'] = 63;
        return table;
    }();
    // The range test comes first, as a QString may hold characters far beyond the 128 entries.
    return c < 128 ? values[c] : -1;
}

// The Base64 text after the prefix, trimmed, decoded into out with the rules
// of isStandardBase64(). Read in place: the text is not copied to bytes
// first.
bool payloadBytes(const QString& line, const char* prefix, QVarLengthArray<char, 2048>& out)
{
    const QLatin1String marker(prefix);
    if (!line.startsWith(marker))
        return false;
    // Trimming removes a line ending or spaces around the text; whitespace inside it is refused
    // later by base64Value().
    const QStringView text = QStringView(line).mid(marker.size()).trimmed();
    const qsizetype size = text.size();
    if (size == 0 || size % 4 != 0)
        return false;
    const char16_t* c = text.utf16();
    qsizetype padding = 0;
    // Counts from the end only. An "=" further inside remains in the body and fails there. The
    // size test stops the loop when the text consists of nothing else.
    while (padding < size && c[size - 1 - padding] == u'=')
        ++padding;
    if (padding > 2)
        return false;
    const qsizetype body = size - padding;
    // The exact output size, so the writes below need no bounds check: "QUI=" has size 4 and
    // padding 1, which gives 3 - 1 = 2 bytes.
    out.resize(size / 4 * 3 - padding);
    char* o = out.data();
    qsizetype at = 0;
    for (; at + 4 <= body; at += 4) {
        const int v0 = base64Value(c[at]), v1 = base64Value(c[at + 1]), v2 = base64Value(c[at + 2]),
                  v3 = base64Value(c[at + 3]);
        // Valid values are 0 to 63 and an invalid one is -1, so a single bad character makes the
        // combined value negative.
        if ((v0 | v1 | v2 | v3) < 0)
            return false;
        // Four values of 6 bits make 24 bits, or three bytes: "QUJD" gives 16, 20, 9 and 3, which
        // pack into "ABC".
        const quint32 group = quint32(v0 << 18 | v1 << 12 | v2 << 6 | v3);
        *o++ = char(group >> 16);
        *o++ = char(group >> 8);
        *o++ = char(group);
    }
    // Two or three characters remain, since the size is a multiple of 4 and the padding is 1 or 2.
    // "QQ==" leaves two and yields one byte, "QUI=" leaves three and yields two.
    if (at < body) {
        // The last group, shortened by its padding.
        const bool twoBytes = body - at == 3;
        const int v0 = base64Value(c[at]), v1 = base64Value(c[at + 1]), v2 = twoBytes ? base64Value(c[at + 2]) : 0;
        if ((v0 | v1 | v2) < 0)
            return false;
        const quint32 group = quint32(v0 << 18 | v1 << 12 | v2 << 6);
        *o++ = char(group >> 16);
        if (twoBytes)
            *o++ = char(group >> 8);
    }
    return true;
}

// The payload with its ID trimmed; nullopt for an empty ID.
template <typename P> std::optional<P> decodeLine(const QString& line)
{
    // Up to 2048 decoded bytes stay on the stack; a longer payload moves to the heap.
    QVarLengthArray<char, 2048> json;
    if (!payloadBytes(line, P::Prefix, json))
        return std::nullopt;
    auto payload = decode<P>(QByteArrayView(json.constData(), json.size()));
    if (!payload)
        return std::nullopt;
    // decode() ensures that the ID is present but not that it has content: one of blanks trims to
    // an empty text and refuses the line.
    payload->pid = payload->pid.trimmed();
    if (payload->pid.isEmpty())
        return std::nullopt;
    return payload;
}

} // namespace

// Unlike the line parsers, the fromJson() functions neither trim the ID nor refuse an empty one; a
// caller that needs a usable ID has to check it.
std::optional<RuntimeIssueEventPayload> RuntimeIssueEventPayload::fromJson(const QJsonObject& o)
{
    return decode<RuntimeIssueEventPayload>(o);
}
QJsonObject RuntimeIssueEventPayload::toJson() const { return encode(*this); }
std::optional<ResolvedIssueEventPayload> ResolvedIssueEventPayload::fromJson(const QJsonObject& o)
{
    return decode<ResolvedIssueEventPayload>(o);
}
QJsonObject ResolvedIssueEventPayload::toJson() const { return encode(*this); }
std::optional<DryRunResolveEventPayload> DryRunResolveEventPayload::fromJson(const QJsonObject& o)
{
    return decode<DryRunResolveEventPayload>(o);
}
QJsonObject DryRunResolveEventPayload::toJson() const { return encode(*this); }
std::optional<RecentWriteEventPayload> RecentWriteEventPayload::fromJson(const QJsonObject& o)
{
    return decode<RecentWriteEventPayload>(o);
}
QJsonObject RecentWriteEventPayload::toJson() const { return encode(*this); }

// The untyped way in: it returns the JSON object as sent, without the member rules or the ID check
// of decodeLine().
std::optional<QJsonObject> decodeEventPayload(const QString& line, const char* prefix)
{
    const QLatin1String marker(prefix);
    if (!line.startsWith(marker))
        return std::nullopt;
    // Checked in place: only the Base64 text is copied, once, as bytes.
    const QStringView text = QStringView(line).mid(marker.size()).trimmed();
    // Needed because isStandardBase64() accepts an empty text.
    if (text.isEmpty())
        return std::nullopt;
    // Standard alphabet only: a URL-safe or otherwise stray character refuses
    // the line instead of being skipped.
    if (!isStandardBase64(text))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    // Valid JSON with an array at the top is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<RuntimeIssueEventPayload> parseRuntimeIssuePayload(const QString& line)
{
    return decodeLine<RuntimeIssueEventPayload>(line);
}

// Takes the payload by value so that its texts can be moved; a caller done with it should pass it
// with std::move().
RuntimeIssueRecord runtimeIssueRecord(RuntimeIssueEventPayload p, double now)
{
    RuntimeIssueRecord r;
    r.persistentID = std::move(p.pid);
    r.title = std::move(p.title);
    r.artist = std::move(p.artist);
    r.album = std::move(p.album);
    r.albumArtist = p.albumArtist ? std::move(*p.albumArtist) : QString();
    r.reason = std::move(p.reason);
    r.category = std::move(p.category);
    r.targetCode = std::move(p.targetCode);
    r.correction = std::move(p.correction);
    r.count = 1;
    // A first sighting: both times are equal and the count is 1, the starting point that
    // mergeRuntimeIssue() builds on. now has to be in the same unit as ts.
    r.firstSeen = r.lastSeen = p.ts.value_or(now);
    return r;
}

std::optional<RuntimeIssueRecord> parseRuntimeIssueLine(const QString& line, double now)
{
    auto p = parseRuntimeIssuePayload(line);
    if (!p)
        return std::nullopt;
    return runtimeIssueRecord(std::move(*p), now);
}

std::optional<ResolvedIssueEventPayload> parseResolvedIssuePayload(const QString& line)
{
    return decodeLine<ResolvedIssueEventPayload>(line);
}

// For callers that need just the trimmed ID; the event's time is dropped.
std::optional<QString> parseResolvedIssueLine(const QString& line)
{
    const auto p = parseResolvedIssuePayload(line);
    return p ? std::optional(p->pid) : std::nullopt;
}

std::optional<DryRunResolveEventPayload> parseDryRunResolvePayload(const QString& line)
{
    return decodeLine<DryRunResolveEventPayload>(line);
}

DryRunResolveRecord dryRunResolveRecord(DryRunResolveEventPayload p)
{
    DryRunResolveRecord r;
    r.persistentID = std::move(p.pid);
    // The three sort fields fall back to the plain ones and must be set before those are moved
    // away below; in the other order the fallback would copy a text already moved from. With an
    // empty sortAlbum and the album "Blue", both become "Blue".
    r.sortAlbum = p.sortAlbum.isEmpty() ? p.album : std::move(p.sortAlbum);
    r.sortArtist = p.sortArtist.isEmpty() ? p.artist : std::move(p.sortArtist);
    r.sortAlbumArtist = p.sortAlbumArtist.isEmpty() ? p.albumArtist : std::move(p.sortAlbumArtist);
    r.title = std::move(p.title);
    r.artist = std::move(p.artist);
    r.album = std::move(p.album);
    r.albumArtist = std::move(p.albumArtist);
    // A missing duration becomes 0, so the record cannot tell unknown from zero.
    r.duration = p.duration.value_or(0);
    r.genre = std::move(p.genre);
    // Lower case lets later comparisons ignore how the sender wrote it: "OK" becomes "ok".
    r.status = p.status.toLower();
    r.targetCode = std::move(p.targetCode);
    r.skipReason = std::move(p.skipReason);
    r.correction = p.correction ? std::move(*p.correction) : StringMap();
    r.composer = std::move(p.composer);
    r.work = std::move(p.work);
    r.movement = std::move(p.movement);
    r.movementNumber = std::move(p.movementNumber);
    r.movementCount = std::move(p.movementCount);
    r.reviewRequired = p.reviewRequired;
    r.reviewCategory = std::move(p.reviewCategory);
    r.reviewReason = std::move(p.reviewReason);
    return r;
}

std::optional<DryRunResolveRecord> parseDryRunResolveLine(const QString& line)
{
    auto p = parseDryRunResolvePayload(line);
    if (!p)
        return std::nullopt;
    return dryRunResolveRecord(std::move(*p));
}

std::optional<RecentWriteEventPayload> parseRecentWritePayload(const QString& line)
{
    return decodeLine<RecentWriteEventPayload>(line);
}

// Copies from the payload and leaves it intact, so the same payload can still go to
// recordShareEvidence(). The share fields are not carried into the record.
RecentWriteRecord recentWriteRecord(const RecentWriteEventPayload& p, double now)
{
    RecentWriteRecord r;
    r.persistentID = p.pid;
    r.title = p.title;
    r.artist = p.artist;
    r.album = p.album;
    r.albumArtist = p.albumArtist ? p.albumArtist->trimmed() : QString();
    r.updatedAt = p.ts.value_or(now);
    r.regroupBefore = p.regroupBefore;
    r.regroupAfter = p.regroupAfter;
    return r;
}

// Folds the newer record r into the stored m. The IDs are not compared, so the caller must pair
// the records correctly; m keeps its own ID and firstSeen.
RuntimeIssueRecord mergeRuntimeIssue(RuntimeIssueRecord m, RuntimeIssueRecord r)
{
    // A count of 0 still counts as one sighting: 3 merged with 0 gives 4.
    m.count += std::max<qint64>(r.count, 1);
    // A late event cannot turn the time back: 200 merged with 150 stays 200. The texts below still
    // come from r.
    m.lastSeen = std::max(m.lastSeen, r.lastSeen);
    auto take = [](QString& field, QString& value) {
        // An empty text means nothing new was reported, so the known value stays.
        if (!value.isEmpty())
            field = std::move(value);
    };
    take(m.title, r.title);
    take(m.artist, r.artist);
    take(m.album, r.album);
    take(m.albumArtist, r.albumArtist);
    take(m.reason, r.reason);
    take(m.category, r.category);
    // Set but empty is treated like unset, so it does not erase a known code; the same holds for
    // the correction below.
    if (r.targetCode && !r.targetCode->isEmpty())
        m.targetCode = std::move(r.targetCode);
    if (r.correction && !r.correction->isEmpty())
        m.correction = std::move(r.correction);
    return m;
}

RecentWriteRecord mergeRecentWrite(const RecentWriteRecord& e, const RecentWriteRecord& r)
{
    RecentWriteRecord m = e;
    m.updatedAt = std::max(e.updatedAt, r.updatedAt);
    auto take = [](QString& field, const QString& value) {
        if (!value.isEmpty())
            field = value;
    };
    take(m.title, r.title);
    take(m.artist, r.artist);
    take(m.album, r.album);
    take(m.albumArtist, r.albumArtist);
    // The earliest known before-state is kept while the after-state comes from the newer record. A
    // change from X to Y followed by one from Y to Z therefore merges into X to Z.
    if (!e.regroupBefore)
        m.regroupBefore = r.regroupBefore;
    m.regroupAfter = r.regroupAfter;
    return m;
}

void recordShareEvidence(RunShareEvidence& evidence, const RecentWriteEventPayload& p, double now)
{
    static const QRegularExpression persistentID(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    // Evidence needs a 16-digit hexadecimal ID and both states; an event lacking one of them is
    // ignored without notice.
    if (!persistentID.match(p.pid).hasMatch() || !p.regroupBefore || !p.regroupAfter)
        return;
    // One spelling per track: IDs that differ only in letter case share an entry.
    const QString key = p.pid.toUpper();
    const double time = p.ts.value_or(now);
    auto existing = evidence.changes.find(key);
    if (existing == evidence.changes.end()) {
        evidence.changes.insert(key,
            RunShareEvidence::Change{
                *p.regroupBefore, *p.regroupAfter, p.shareCatalogID, p.shareISRC, p.shareArtworkURL, time});
        return;
    }
    // The before-state of the first event stays as it is, so the entry spans all changes recorded
    // for the track.
    existing->after = *p.regroupAfter;
    // Share details are replaced only by an event that brings them; one without leaves those found
    // earlier.
    if (p.shareCatalogID)
        existing->catalogID = p.shareCatalogID;
    if (p.shareISRC)
        existing->isrc = p.shareISRC;
    if (p.shareArtworkURL)
        existing->artworkURL = p.shareArtworkURL;
    // Takes the time of the event handled last, even if it is earlier than the stored one, unlike
    // mergeRecentWrite().
    existing->updatedAt = time;
}

} // namespace sorvi
