/*
 * Turns a drag pasteboard into sorted, duplicate-free lists of persistent IDs, store track IDs and
 * store song URLs. MusicTrackDropPayload::parse visits the types of each item, reads text types as
 * strings and Music types as data, and passes the resulting texts to drop::scanDropText, which
 * gathers matches in one shared Findings. Data is tried as a property list first and as plain text
 * in three encodings otherwise. Only when all three lists stay empty are the items tested as
 * native album references. Nothing is kept between calls except the compiled patterns and the type
 * lists.
 */
#include "MusicAutomation/MusicTrackDropPayload.h"

#include "Common/AppLog.h"
#include "MusicAutomation/PropertyListReader.h"
#include "platform/DropPasteboard.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace sorvi {
namespace {

// These strings are built during static initialisation and copied into the type lists on first
// use, so those lists must not be requested from another file's static initialiser.
const QString appleMusicHost = QStringLiteral("music.apple.com");
const QString iTunesStoreHost = QStringLiteral("itunes.apple.com");
const QString publicData = QStringLiteral("public.data");
const QString oidlType = QStringLiteral("com.apple.Music.Oidl");
const QString dsidType = QStringLiteral("com.apple.Music.Dsid");
const QString ospcType = QStringLiteral("com.apple.Music.Ospc");
// Data nested in data is read as a property list this many times at most.
constexpr int maxNestedData = 8;

const std::optional<QRegularExpression>& persistentIDPattern()
{
    // The word boundaries demand exactly 16 hex digits, so a longer hex run such as a 40-digit
    // hash gives no match. Callers test the optional and skip the search when there is no pattern.
    static const auto pattern = makeRegularExpression(QStringLiteral(R"((?i)\b[0-9a-f]{16}\b)"));
    return pattern;
}

const std::optional<QRegularExpression>& trackIDPattern()
{
    // Group 1 holds the digits, which must directly follow the prefix: "/song/12345" and
    // "trackId": "12345" both give 12345, while "/song/title/12345" gives nothing. Fewer than five
    // digits never match.
    static const auto pattern = makeRegularExpression(
        QStringLiteral(R"((?i)(?:[?&]i=|/song/|["'](?:trackId|songId|adamId|storeId)["']\s*[:=]\s*["']?)(\d{5,20}))"));
    return pattern;
}

// Links with a scheme, and bare host names followed by a path (the way
// store links are often pasted).
const std::optional<QRegularExpression>& linkPattern()
{
    // A bare host needs a slash after it: "music.apple.com/us" matches, "music.apple.com" alone
    // does not. Both forms stop at white space, angle brackets and quotes, so a link inside markup
    // or a quoted string ends where its delimiter stands.
    static const auto pattern = makeRegularExpression(QStringLiteral(
        R"((?i)\b(?:(?:https?|itms|itmss|musics?)://[^\s<>"'`]+|(?:[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?\.)+[a-z]{2,24}/[^\s<>"'`]*))"));
    return pattern;
}

bool meets(const QStringList& types, const QStringList& set)
{
    return std::any_of(types.begin(), types.end(), [&](const QString& type) { return set.contains(type); });
}

QStringList sorted(const QSet<QString>& set)
{
    // A QSet iterates in no fixed order; sorting makes payloads with the same findings compare
    // equal.
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

std::optional<QString> decodeStrictly(const QByteArray& data, QStringConverter::Encoding encoding)
{
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isAllZero(const QByteArray& data)
{
    return std::all_of(data.begin(), data.end(), [](char c) { return c == 0; });
}

bool isNativeAlbumItem(const platform::DropPasteboard& pasteboard, int item)
{
    // The type list is checked before any data is read. After that both values must be present
    // with their exact sizes, 8 and 4 bytes, and hold at least one non-zero byte.
    if (pasteboard.itemTypes(item).contains(ospcType))
        return false;
    const auto oidl = pasteboard.itemData(item, oidlType);
    const auto dsid = pasteboard.itemData(item, dsidType);
    return oidl && oidl->size() == 8 && !isAllZero(*oidl) && dsid && dsid->size() == 4 && !isAllZero(*dsid);
}

void addStoreURL(const QString& text, drop::Findings& findings)
{
    if (const auto url = normalizeStoreURL(text)) {
        findings.storeURLs.insert(*url);
        if (const auto id = storeTrackID(*url))
            findings.trackIDs.insert(*id);
    }
}

// Declared ahead because collect and collectFromData call each other.
QStringList collect(const QVariant& value, int nesting);

QStringList collectFromData(const QByteArray& data, int nesting)
{
    // Nesting starts at 0, so levels 0 to 7 may be read as property lists and level 8 is decoded
    // as text, which bounds the recursion. A further level arises only when the root of a property
    // list is itself data; data inside a list or dictionary goes to flattenPropertyListStrings,
    // which yields nothing for it.
    if (nesting < maxNestedData) {
        if (const auto list = PropertyListReader::read(data))
            return collect(*list, nesting + 1);
    }
    return drop::decodeDropTexts(data);
}

QStringList collect(const QVariant& value, int nesting)
{
    if (value.typeId() == QMetaType::QByteArray)
        return collectFromData(value.toByteArray(), nesting);
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap dictionary = value.toMap();
        // With a "Tracks" dictionary, only two fields of each track are taken, so unrelated
        // strings and numbers in the same property list are not scanned for IDs. The result is
        // returned even when it is empty, without falling back to flattening.
        const auto tracks = dictionary.constFind(QStringLiteral("Tracks"));
        if (tracks != dictionary.cend() && tracks->typeId() == QMetaType::QVariantMap) {
            QStringList strings;
            for (const QVariant& track : tracks->toMap()) {
                if (track.typeId() != QMetaType::QVariantMap)
                    continue;
                const QVariantMap fields = track.toMap();
                for (const char* key : {"Persistent ID", "Store URL"}) {
                    const QVariant field = fields.value(QString::fromLatin1(key));
                    if (field.typeId() == QMetaType::QString)
                        strings.append(field.toString());
                }
            }
            return strings;
        }
    }
    return drop::flattenPropertyListStrings(value);
}

} // namespace

const QStringList& MusicTrackDropPayload::musicMetadataPasteboardTypes()
{
    // Lookups in these lists are case-sensitive, hence the entries that differ only in case.
    static const QStringList types{QStringLiteral("com.apple.music.metadata"),
        QStringLiteral("com.apple.Music.metadata"), QStringLiteral("com.apple.itunes.metadata"),
        QStringLiteral("com.apple.iTunes.metadata"), QStringLiteral("com.apple.tv.metadata")};
    return types;
}

const QStringList& MusicTrackDropPayload::musicMarkerPasteboardTypes()
{
    static const QStringList types{QStringLiteral("com.apple.music.iappurl"), QStringLiteral("com.apple.Music.iappurl"),
        QStringLiteral("com.apple.itunes.iappurl"), QStringLiteral("com.apple.iTunes.iappurl"), oidlType, dsidType,
        ospcType, QStringLiteral("Dsid"), QStringLiteral("Oidl"), QStringLiteral("JRFS"),
        QStringLiteral("CorePasteboardFlavorType 0x6974756E")};
    return types;
}

const QStringList& MusicTrackDropPayload::genericTextPasteboardTypes()
{
    static const QStringList types{QStringLiteral("public.url"), QStringLiteral("public.file-url"),
        QStringLiteral("public.utf8-plain-text"), QStringLiteral("public.plain-text"), QStringLiteral("public.text")};
    return types;
}

const QStringList& MusicTrackDropPayload::eligibleGenericPasteboardTypes()
{
    // public.data is kept out of genericTextPasteboardTypes because parse reads it as data, not as
    // a string.
    static const QStringList types = genericTextPasteboardTypes() + QStringList{publicData};
    return types;
}

QStringList MusicTrackDropPayload::registeredDragTypes()
{
    // Only the Music types are sorted; the generic types keep their own order in front of them.
    QStringList music = musicMetadataPasteboardTypes() + musicMarkerPasteboardTypes();
    music.sort();
    music.removeDuplicates();
    return eligibleGenericPasteboardTypes() + music;
}

bool MusicTrackDropPayload::isEligible(const platform::DropPasteboard& pasteboard)
{
    const QStringList types = pasteboard.types();
    if (types.isEmpty())
        return false;
    // Passing here promises no findings: a drag with nothing but public.data is eligible, yet
    // parse may extract nothing from it.
    return meets(types, musicMetadataPasteboardTypes()) || meets(types, musicMarkerPasteboardTypes())
        || meets(types, eligibleGenericPasteboardTypes());
}

MusicTrackDropPayload MusicTrackDropPayload::parse(const platform::DropPasteboard& pasteboard)
{
    MusicTrackDropPayload payload;
    payload.pasteboardTypes = pasteboard.types();
    payload.containsMusicMetadataType = meets(payload.pasteboardTypes, musicMetadataPasteboardTypes());
    payload.containsMusicMarkerType = meets(payload.pasteboardTypes, musicMarkerPasteboardTypes());

    drop::Findings findings;
    const int items = pasteboard.itemCount();
    for (int item = 0; item < items; ++item) {
        for (const QString& type : pasteboard.itemTypes(item)) {
            if (genericTextPasteboardTypes().contains(type)) {
                // A type that yields a string is finished here. Without one, control falls
                // through, but none of the generic text types is in the lists tested below, so it
                // adds nothing.
                if (const auto text = pasteboard.itemString(item, type)) {
                    drop::scanDropText(*text, findings);
                    continue;
                }
            }
            if (musicMetadataPasteboardTypes().contains(type) || musicMarkerPasteboardTypes().contains(type)
                || type == publicData) {
                if (const auto data = pasteboard.itemData(item, type)) {
                    // Several types may carry the same ID; the sets in findings keep it once.
                    for (const QString& candidate : collectFromData(*data, 0))
                        drop::scanDropText(candidate, findings);
                }
            }
        }
    }
    payload.persistentIDs = sorted(findings.persistentIDs);
    payload.trackIDs = sorted(findings.trackIDs);
    payload.storeURLs = sorted(findings.storeURLs);

    // The check on items matters because the loop starts from true and would leave it true for an
    // empty pasteboard. One item that is no album reference ends the loop with false.
    if (payload.persistentIDs.isEmpty() && payload.trackIDs.isEmpty() && payload.storeURLs.isEmpty() && items > 0) {
        payload.isNativeAlbumDrop = true;
        for (int item = 0; item < items && payload.isNativeAlbumDrop; ++item)
            payload.isNativeAlbumDrop = isNativeAlbumItem(pasteboard, item);
    }
    return payload;
}

std::optional<QString> normalizeStoreURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // A bare host without a scheme counts as relative and is refused, which is why detectLinks
    // adds one. The host must then match exactly, so subdomains are refused too.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty() || (host != appleMusicHost && host != iTunesStoreHost))
        return std::nullopt;
    // Either a "/song/" path or a non-empty "i" query item marks a song. An album link ending in
    // "/1?i=12345" passes, while the same link without the query gives nothing.
    bool qualifies = url.path().toLower().contains(QStringLiteral("/song/"));
    if (!qualifies && url.hasQuery()) {
        const QUrlQuery query(url);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (name == u"i" && !value.isEmpty()) {
                qualifies = true;
                break;
            }
        }
    }
    if (!qualifies)
        return std::nullopt;
    return trimmed;
}

std::optional<QString> storeTrackID(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && url.hasQuery()) {
        const QUrlQuery query(url);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (name == u"i") {
                if (!value.isEmpty())
                    return value;
                break;
            }
        }
    }
    if (const auto& pattern = trackIDPattern()) {
        const QRegularExpressionMatch match = pattern->match(trimmed);
        if (match.hasMatch() && match.hasCaptured(1))
            return match.captured(1);
    }
    return std::nullopt;
}

namespace drop {

void scanDropText(const QString& input, Findings& findings)
{
    QString text = input;
    // JSON may write slashes as "\/"; unless they are restored, neither the link pattern nor the
    // "/song/" prefix would match.
    text.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    text = text.trimmed();
    if (text.isEmpty())
        return;
    // The whole text is tried as one URL before links are searched for within it; a URL found both
    // ways is stored once.
    addStoreURL(text, findings);
    if (const auto& pattern = persistentIDPattern()) {
        // Upper case makes the same ID in different letter case a single entry.
        for (const QRegularExpressionMatch& match : pattern->globalMatch(text))
            findings.persistentIDs.insert(match.captured(0).toUpper());
    }
    if (const auto& pattern = trackIDPattern()) {
        for (const QRegularExpressionMatch& match : pattern->globalMatch(text)) {
            if (match.hasCaptured(1))
                findings.trackIDs.insert(match.captured(1));
        }
    }
    for (const QString& link : detectLinks(text))
        addStoreURL(link, findings);
}

QStringList collectDropStrings(const QVariant& value) { return collect(value, 0); }

QStringList flattenPropertyListStrings(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return {value.toString()};
    case QMetaType::LongLong:
        return {QString::number(value.toLongLong())};
    case QMetaType::ULongLong:
        return {QString::number(value.toULongLong())};
    case QMetaType::Double:
        // The default of 6 digits would turn 1234567890 into 1.23457e+09; 17 significant digits
        // keep the number intact.
        return {QString::number(value.toDouble(), 'g', 17)};
    case QMetaType::QVariantList: {
        QStringList strings;
        for (const QVariant& element : value.toList())
            strings += flattenPropertyListStrings(element);
        return strings;
    }
    case QMetaType::QVariantMap: {
        QStringList strings;
        const QVariantMap dictionary = value.toMap();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            // Keys are candidates as well, since an ID may serve as a key.
            strings.append(it.key());
            strings += flattenPropertyListStrings(it.value());
        }
        return strings;
    }
    // Other types, such as booleans, dates and data, contribute no text.
    default:
        return {};
    }
}

QStringList decodeDropTexts(const QByteArray& data)
{
    QStringList texts;
    // More than one encoding can succeed: the bytes of "ab" are also one valid UTF-16 character in
    // either byte order, so three texts result. Callers must treat them as candidates. UTF-16
    // needs an even byte count.
    for (const auto encoding : {QStringConverter::Utf8, QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        if (encoding != QStringConverter::Utf8 && data.size() % 2 != 0)
            continue;
        auto text = decodeStrictly(data, encoding);
        if (!text)
            continue;
        const QString trimmed = text->trimmed();
        if (!trimmed.isEmpty() && !texts.contains(trimmed))
            texts.append(trimmed);
    }
    return texts;
}

QStringList detectLinks(const QString& text)
{
    QStringList links;
    const auto& pattern = linkPattern();
    if (!pattern)
        return links;
    for (const QRegularExpressionMatch& match : pattern->globalMatch(text)) {
        QString link = match.captured(0);
        // Closing punctuation belongs to the sentence, not the link.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)]}").contains(link.back()))
            link.chop(1);
        if (link.isEmpty())
            continue;
        if (!link.contains(QStringLiteral("://")))
            link.prepend(QStringLiteral("http://"));
        links.append(link);
    }
    return links;
}

} // namespace drop
} // namespace sorvi
