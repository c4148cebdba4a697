#include "Runner/RunnerEventPayloads.h"

#include "Common/StrictJson.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVarLengthArray>

namespace sorvi {
namespace {

// One visitor per direction; every payload names its keys once, in fields().
// Reading takes each member from its slot, filled in one pass over the
// object, with the strict rules: a plain member is required (missing, null or
// of another type refuses the payload), an optional one may be missing or
// null.
struct SlotReader
{
    const QJsonValue* members;
    int next = 0;
    bool ok = true;

    // The member's value, or null when missing or null.
    const QJsonValue* take()
    {
        const QJsonValue& value = members[next++];
        return value.isUndefined() || value.isNull() ? nullptr : &value;
    }
    void operator()(const char*, QString& out)
    {
        const QJsonValue* value = take();
        if (value && value->isString())
            out = value->toString();
        else
            ok = false;
    }
    // An optional member whose type check() accepts, as convert() reads it.
    template <typename T, typename Check, typename Convert>
    void optional(std::optional<T>& out, Check check, Convert convert)
    {
        const QJsonValue* value = take();
        if (!value)
            return;
        if (check(*value))
            out = convert(*value);
        else
            ok = false;
    }
    void operator()(const char*, std::optional<QString>& out)
    {
        optional(
            out, [](const QJsonValue& v) { return v.isString(); }, [](const QJsonValue& v) { return v.toString(); });
    }
    void operator()(const char*, std::optional<double>& out)
    {
        optional(
            out, [](const QJsonValue& v) { return v.isDouble(); }, [](const QJsonValue& v) { return v.toDouble(); });
    }
    void operator()(const char*, std::optional<bool>& out)
    {
        optional(
            out, [](const QJsonValue& v) { return v.isBool(); }, [](const QJsonValue& v) { return v.toBool(); });
    }
    void operator()(const char*, std::optional<StringMap>& out)
    {
        const QJsonValue* value = take();
        if (!value)
            return;
        if (!value->isObject()) {
            ok = false;
            return;
        }
        const QJsonObject object = value->toObject();
        StringMap map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isString()) {
                ok = false;
                return;
            }
            map.insert(it.key(), it.value().toString());
        }
        out = std::move(map);
    }
};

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
        static_assert(std::is_same_v<std::remove_const_t<P>, RecentWriteEventPayload>);
        v("shareCatalogID", p.shareCatalogID), v("shareISRC", p.shareISRC), v("shareArtworkURL", p.shareArtworkURL);
        v("pid", p.pid), v("title", p.title), v("artist", p.artist), v("album", p.album);
        v("albumArtist", p.albumArtist), v("ts", p.ts), v("regroupBefore", p.regroupBefore);
        v("regroupAfter", p.regroupAfter);
    }
}

// Each key of the payload's field list and its place in the list.
template <typename P> const QHash<QString, int>& slotsOf()
{
    static const QHash<QString, int> places = [] {
        QHash<QString, int> result;
        P probe;
        fields(
            probe, [&result](const char* key, auto&) { result.insert(QString::fromLatin1(key), int(result.size())); });
        return result;
    }();
    return places;
}

// One pass over the object's members, not a lookup per field: most
// payloads leave most optional fields out.
template <typename P> std::optional<P> decode(const QJsonObject& object)
{
    const QHash<QString, int>& slotOf = slotsOf<P>();
    QVarLengthArray<QJsonValue, 32> values(slotOf.size(), QJsonValue(QJsonValue::Undefined));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (const auto slot = slotOf.constFind(it.key()); slot != slotOf.constEnd())
            values[*slot] = it.value();
    }
    P payload;
    SlotReader reader{values.constData()};
    fields(payload, reader);
    if (!reader.ok)
        return std::nullopt;
    return payload;
}

template <typename P> QJsonObject encode(const P& payload)
{
    QJsonObject object;
    fields(payload, Writer{object});
    return object;
}

// The payload with its ID trimmed; nullopt for an empty ID.
template <typename P> std::optional<P> decodeLine(const QString& line)
{
    const auto object = decodeEventPayload(line, P::Prefix);
    if (!object)
        return std::nullopt;
    auto payload = decode<P>(*object);
    if (!payload)
        return std::nullopt;
    payload->pid = payload->pid.trimmed();
    if (payload->pid.isEmpty())
        return std::nullopt;
    return payload;
}

// Complete four-character groups of the standard alphabet, "=" only as
// padding at the end.
bool isStandardBase64(QStringView text)
{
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
    return padding <= 2;
}

} // namespace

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

std::optional<QJsonObject> decodeEventPayload(const QString& line, const char* prefix)
{
    const QLatin1String marker(prefix);
    if (!line.startsWith(marker))
        return std::nullopt;
    // Checked in place: only the Base64 text is copied, once, as bytes.
    const QStringView text = QStringView(line).mid(marker.size()).trimmed();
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
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<RuntimeIssueEventPayload> parseRuntimeIssuePayload(const QString& line)
{
    return decodeLine<RuntimeIssueEventPayload>(line);
}

RuntimeIssueRecord runtimeIssueRecord(const RuntimeIssueEventPayload& p, double now)
{
    RuntimeIssueRecord r;
    r.persistentID = p.pid;
    r.title = p.title;
    r.artist = p.artist;
    r.album = p.album;
    r.albumArtist = p.albumArtist.value_or(QString());
    r.reason = p.reason;
    r.category = p.category;
    r.targetCode = p.targetCode;
    r.correction = p.correction;
    r.count = 1;
    r.firstSeen = r.lastSeen = p.ts.value_or(now);
    return r;
}

std::optional<RuntimeIssueRecord> parseRuntimeIssueLine(const QString& line, double now)
{
    const auto p = parseRuntimeIssuePayload(line);
    if (!p)
        return std::nullopt;
    return runtimeIssueRecord(*p, now);
}

std::optional<QString> parseResolvedIssueLine(const QString& line)
{
    const auto p = decodeLine<ResolvedIssueEventPayload>(line);
    return p ? std::optional(p->pid) : std::nullopt;
}

std::optional<DryRunResolveRecord> parseDryRunResolveLine(const QString& line)
{
    const auto p = decodeLine<DryRunResolveEventPayload>(line);
    if (!p)
        return std::nullopt;
    DryRunResolveRecord r;
    r.persistentID = p->pid;
    r.title = p->title;
    r.artist = p->artist;
    r.album = p->album;
    r.albumArtist = p->albumArtist;
    r.sortAlbum = p->sortAlbum.isEmpty() ? p->album : p->sortAlbum;
    r.sortArtist = p->sortArtist.isEmpty() ? p->artist : p->sortArtist;
    r.sortAlbumArtist = p->sortAlbumArtist.isEmpty() ? p->albumArtist : p->sortAlbumArtist;
    r.duration = p->duration.value_or(0);
    r.genre = p->genre;
    r.status = p->status.toLower();
    r.targetCode = p->targetCode;
    r.skipReason = p->skipReason;
    r.correction = p->correction.value_or(StringMap());
    r.composer = p->composer;
    r.work = p->work;
    r.movement = p->movement;
    r.movementNumber = p->movementNumber;
    r.movementCount = p->movementCount;
    r.reviewRequired = p->reviewRequired;
    r.reviewCategory = p->reviewCategory;
    r.reviewReason = p->reviewReason;
    return r;
}

std::optional<RecentWriteEventPayload> parseRecentWritePayload(const QString& line)
{
    return decodeLine<RecentWriteEventPayload>(line);
}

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

RuntimeIssueRecord mergeRuntimeIssue(const RuntimeIssueRecord& e, const RuntimeIssueRecord& r)
{
    RuntimeIssueRecord m = e;
    m.count = e.count + std::max<qint64>(r.count, 1);
    m.lastSeen = std::max(e.lastSeen, r.lastSeen);
    auto take = [](QString& field, const QString& value) {
        if (!value.isEmpty())
            field = value;
    };
    take(m.title, r.title);
    take(m.artist, r.artist);
    take(m.album, r.album);
    take(m.albumArtist, r.albumArtist);
    take(m.reason, r.reason);
    take(m.category, r.category);
    if (r.targetCode && !r.targetCode->isEmpty())
        m.targetCode = r.targetCode;
    if (r.correction && !r.correction->isEmpty())
        m.correction = r.correction;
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
    if (!e.regroupBefore)
        m.regroupBefore = r.regroupBefore;
    m.regroupAfter = r.regroupAfter;
    return m;
}

void recordShareEvidence(RunShareEvidence& evidence, const RecentWriteEventPayload& p, double now)
{
    static const QRegularExpression persistentID(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    if (!persistentID.match(p.pid).hasMatch() || !p.regroupBefore || !p.regroupAfter)
        return;
    const QString key = p.pid.toUpper();
    const double time = p.ts.value_or(now);
    auto existing = evidence.changes.find(key);
    if (existing == evidence.changes.end()) {
        evidence.changes.insert(key,
            RunShareEvidence::Change{
                *p.regroupBefore, *p.regroupAfter, p.shareCatalogID, p.shareISRC, p.shareArtworkURL, time});
        return;
    }
    existing->after = *p.regroupAfter;
    if (p.shareCatalogID)
        existing->catalogID = p.shareCatalogID;
    if (p.shareISRC)
        existing->isrc = p.shareISRC;
    if (p.shareArtworkURL)
        existing->artworkURL = p.shareArtworkURL;
    existing->updatedAt = time;
}

} // namespace sorvi
