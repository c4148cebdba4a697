#include "MusicAutomation/MusicTrackDropPayload.h"

#include "PropertyListWriter.h"
#include "platform/DropPasteboard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

using namespace sorvi;
using platform::InMemoryDropPasteboard;
using Item = InMemoryDropPasteboard::Item;

namespace {

const QString text = QStringLiteral("public.utf8-plain-text");
const QString data = QStringLiteral("public.data");
const QString metadata = QStringLiteral("com.apple.Music.metadata");
const QString oidl = QStringLiteral("com.apple.Music.Oidl");
const QString dsid = QStringLiteral("com.apple.Music.Dsid");
const QString ospc = QStringLiteral("com.apple.Music.Ospc");

Item textItem(const QString& value, const QString& type = text) { return Item{{type}, {{type, value}}, {}}; }
Item dataItem(const QString& type, const QByteArray& bytes) { return Item{{type}, {}, {{type, bytes}}}; }

QByteArray encoded(const QString& value, bool littleEndian)
{
    QByteArray out;
    for (QChar c : value) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

QVariantMap tracksDictionary()
{
    return QVariantMap{
        {QStringLiteral("Tracks"),
            QVariantMap{
                {QStringLiteral("101"),
                    QVariantMap{{QStringLiteral("Persistent ID"), QStringLiteral("0123456789abcdef")},
                        {QStringLiteral("Store URL"), QStringLiteral("https://music.apple.com/jp/song/1111111111")},
                        {QStringLiteral("Comment"), QStringLiteral("FEDCBA9876543210")}}},
                {QStringLiteral("102"), QStringLiteral("AAAAAAAAAAAAAAAA")}}},
        {QStringLiteral("Playlist PID"), QStringLiteral("BBBBBBBBBBBBBBBB")}};
}

struct Expected
{
    QStringList persistentIDs;
    QStringList trackIDs;
    QStringList storeURLs;
    bool nativeAlbum = false;
};

} // namespace

TEST(MusicTrackDropPayload, FindsIDsAndStoreLinks)
{
    const QString songLink = QStringLiteral("https://music.apple.com/us/song/1234567890");
    const QString albumLink = QStringLiteral("https://music.apple.com/us/album/some-album/987654321?i=1234567890");
    const QString textWithLinks = QStringLiteral("Track 0123456789abcdef, link music.apple.com/jp/song/5555555555.");
    struct Case
    {
        const char* name;
        QList<Item> items;
        Expected expected;
    };
    const std::vector<Case> cases{
        {"song link", {textItem(songLink)}, {{}, {"1234567890"}, {songLink}}},
        {"song link with a title before the digits",
            {textItem(QStringLiteral("https://music.apple.com/us/song/title-words/1234567890"))},
            {{}, {}, {"https://music.apple.com/us/song/title-words/1234567890"}}},
        {"album link with an i item", {textItem(albumLink)}, {{}, {"1234567890"}, {albumLink}}},
        {"iTunes Store host", {textItem(QStringLiteral("HTTPS://ITUNES.APPLE.COM/us/album/x/1?i=777777"))},
            {{}, {"777777"}, {"HTTPS://ITUNES.APPLE.COM/us/album/x/1?i=777777"}}},
        {"other host with an i= key", {textItem(QStringLiteral("https://example.com/a?i=12345"))}, {{}, {"12345"}, {}}},
        {"store host without song or i", {textItem(QStringLiteral("https://music.apple.com/us/album/x/123456"))}, {}},
        {"four digits are no track ID", {textItem(QStringLiteral("https://example.com/?i=1234"))}, {}},
        {"persistent ID word", {textItem(QStringLiteral("id: 0123456789abcdef;"))}, {{"0123456789ABCDEF"}, {}, {}}},
        {"seventeen hexadecimal digits", {textItem(QStringLiteral("0123456789abcdef0"))}, {}},
        {"links inside a sentence", {textItem(textWithLinks)},
            {{"0123456789ABCDEF"}, {"5555555555"}, {"http://music.apple.com/jp/song/5555555555"}}},
        {"JSON with escaped slashes",
            {textItem(
                QStringLiteral(R"({"url":"https:\/\/music.apple.com\/us\/song\/2222222222","adamId": "3333333"})"))},
            {{}, {"2222222222", "3333333"}, {"https://music.apple.com/us/song/2222222222"}}},
        {"UTF-16 little-endian data",
            {dataItem(data, encoded(QStringLiteral("\uFEFF0123456789ABCDEF ") + songLink, true))},
            {{"0123456789ABCDEF"}, {"1234567890"}, {songLink}}},
        {"UTF-16 big-endian data", {dataItem(data, encoded(QStringLiteral("0123456789ABCDEF ") + songLink, false))},
            {{"0123456789ABCDEF"}, {"1234567890"}, {songLink}}},
        {"XML property list with Tracks", {dataItem(metadata, sorvi::test::xmlPlist(tracksDictionary()))},
            {{"0123456789ABCDEF"}, {"1111111111"}, {"https://music.apple.com/jp/song/1111111111"}}},
        {"binary property list with Tracks",
            {dataItem(metadata, sorvi::test::BinaryPlistWriter::write(tracksDictionary()))},
            {{"0123456789ABCDEF"}, {"1111111111"}, {"https://music.apple.com/jp/song/1111111111"}}},
        {"property list without Tracks: every string and number",
            {dataItem(QStringLiteral("Oidl"),
                sorvi::test::BinaryPlistWriter::write(QVariantMap{{QStringLiteral("ABCDEF0123456789"),
                    QVariantList{qlonglong(1234567890123456), QStringLiteral("'songId': '44444'"),
                        QByteArray("1111222233334444")}}}))},
            // Numbers are read as decimal text; data inside a list is not read.
            {{"1234567890123456", "ABCDEF0123456789"}, {"44444"}, {}}},
        {"property list whose value is data holding another list",
            {dataItem(metadata,
                sorvi::test::BinaryPlistWriter::write(QByteArray(sorvi::test::xmlPlist(tracksDictionary()))))},
            {{"0123456789ABCDEF"}, {"1111111111"}, {"https://music.apple.com/jp/song/1111111111"}}},
        {"repeats across items are kept once",
            {textItem(QStringLiteral("BBBBBBBBBBBBBBBB AAAAAAAAAAAAAAAA")),
                textItem(QStringLiteral("aaaaaaaaaaaaaaaa")), textItem(songLink, QStringLiteral("public.url"))},
            {{"AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"}, {"1234567890"}, {songLink}}},
        {"unlisted types are not read", {dataItem(QStringLiteral("public.html"), "0123456789ABCDEF")}, {}},
        {"native album",
            {Item{{oidl, dsid}, {},
                {{oidl, QByteArray("\x01\0\0\0\0\0\0\x02", 8)}, {dsid, QByteArray("\0\0\0\x05", 4)}}}},
            {{}, {}, {}, true}},
        {"album with a playlist reference",
            {Item{{oidl, dsid, ospc}, {}, {{oidl, QByteArray(8, '\x01')}, {dsid, QByteArray(4, '\x01')}}}}, {}},
        {"album reference of zeros", {Item{{oidl, dsid}, {}, {{oidl, QByteArray(8, '\0')}, {dsid, QByteArray(4, 1)}}}},
            {}},
        {"album reference of the wrong size",
            {Item{{oidl, dsid}, {}, {{oidl, QByteArray(9, '\x01')}, {dsid, QByteArray(4, 1)}}}}, {}},
        {"one album item beside a plain one",
            {Item{{oidl, dsid}, {}, {{oidl, QByteArray(8, '\x01')}, {dsid, QByteArray(4, 1)}}}, textItem("nothing")},
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MusicTrackDropPayload payload = MusicTrackDropPayload::parse(InMemoryDropPasteboard(c.items));
        EXPECT_EQ(payload.persistentIDs, c.expected.persistentIDs);
        EXPECT_EQ(payload.trackIDs, c.expected.trackIDs);
        EXPECT_EQ(payload.storeURLs, c.expected.storeURLs);
        EXPECT_EQ(payload.isNativeAlbumDrop, c.expected.nativeAlbum);
    }
}

TEST(MusicTrackDropPayload, TypesAndFlags)
{
    const MusicTrackDropPayload empty = MusicTrackDropPayload::parse(InMemoryDropPasteboard());
    EXPECT_EQ(empty, MusicTrackDropPayload());

    const InMemoryDropPasteboard pasteboard({Item{{metadata, text}, {{text, QStringLiteral("x")}}, {}},
        Item{{text, oidl}, {{text, QStringLiteral("y")}}, {}}});
    const MusicTrackDropPayload payload = MusicTrackDropPayload::parse(pasteboard);
    EXPECT_EQ(payload.pasteboardTypes, (QStringList{metadata, text, oidl}));
    EXPECT_TRUE(payload.containsMusicMetadataType);
    EXPECT_TRUE(payload.containsMusicMarkerType);
    EXPECT_FALSE(payload.isNativeAlbumDrop);
}

// Counts data reads, so eligibility can be shown to read none.
class CountingPasteboard final : public platform::DropPasteboard
{
public:
    explicit CountingPasteboard(QStringList types)
        : m_types(std::move(types))
    { }
    int itemCount() const override { return m_types.isEmpty() ? 0 : 1; }
    QStringList itemTypes(int) const override { return m_types; }
    std::optional<QString> itemString(int, const QString&) const override
    {
        ++reads;
        return QString();
    }
    std::optional<QByteArray> itemData(int, const QString&) const override
    {
        ++reads;
        return QByteArray();
    }
    mutable int reads = 0;

private:
    QStringList m_types;
};

TEST(MusicTrackDropPayload, EligibilityReadsOnlyTypes)
{
    const std::vector<std::pair<QStringList, bool>> cases{
        {{}, false},
        {{QStringLiteral("public.data")}, true},
        {{QStringLiteral("public.file-url")}, true},
        {{QStringLiteral("public.text")}, true},
        {{QStringLiteral("com.apple.tv.metadata")}, true},
        {{QStringLiteral("JRFS")}, true},
        {{QStringLiteral("CorePasteboardFlavorType 0x6974756E")}, true},
        {{QStringLiteral("public.png"), QStringLiteral("public.html")}, false},
        {{QStringLiteral("public.png"), QStringLiteral("Dsid")}, true},
    };
    for (const auto& [types, eligible] : cases) {
        SCOPED_TRACE(types.join(u',').toStdString());
        const CountingPasteboard pasteboard(types);
        EXPECT_EQ(MusicTrackDropPayload::isEligible(pasteboard), eligible);
        EXPECT_EQ(pasteboard.reads, 0);
    }
    const QStringList registered = MusicTrackDropPayload::registeredDragTypes();
    EXPECT_EQ(registered.first(), QStringLiteral("public.url"));
    EXPECT_EQ(registered.size(), 6 + 16);
    EXPECT_TRUE(std::is_sorted(registered.begin() + 6, registered.end()));
}

TEST(MusicTrackDropPayload, StoreURLHelpers)
{
    EXPECT_EQ(normalizeStoreURL(QStringLiteral("  https://music.apple.com/x/song/1 ")),
        QStringLiteral("https://music.apple.com/x/song/1"));
    EXPECT_EQ(normalizeStoreURL(QStringLiteral("https://music.apple.com/x/album/1?i=")), std::nullopt);
    EXPECT_EQ(normalizeStoreURL(QStringLiteral("music.apple.com/x/song/1")), std::nullopt); // no host without a scheme
    EXPECT_EQ(normalizeStoreURL(QStringLiteral("https://music.apple.com.evil.example/song/1")), std::nullopt);
    EXPECT_EQ(storeTrackID(QStringLiteral("https://music.apple.com/x/song/123456?i=99")), QStringLiteral("99"));
    EXPECT_EQ(storeTrackID(QStringLiteral("https://music.apple.com/x/song/123456?i=")), QStringLiteral("123456"));
    EXPECT_EQ(storeTrackID(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(drop::decodeDropTexts("\xFF"), QStringList());
    EXPECT_EQ(drop::decodeDropTexts(" "), QStringList());
    EXPECT_EQ(drop::decodeDropTexts("ab"),
        (QStringList{QStringLiteral("ab"), QStringLiteral("\u6261"), QStringLiteral("\u6162")}));
}

TEST(DropPasteboard, MapsMimeFormatsToTypes)
{
    QMimeData mime;
    mime.setText(QStringLiteral("0123456789ABCDEF"));
    mime.setUrls({QUrl(QStringLiteral("https://music.apple.com/us/song/1234567")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/a b.m4a"))});
    mime.setData(QStringLiteral("application/octet-stream"), "FEDCBA9876543210");
    mime.setData(oidl, QByteArray(8, '\x01'));
    mime.setData(QStringLiteral("image/png"), "png");

    const platform::MimeDropPasteboard pasteboard(&mime);
    ASSERT_EQ(pasteboard.itemCount(), 2);
    EXPECT_EQ(pasteboard.itemTypes(0).size(), 5);
    EXPECT_TRUE(pasteboard.itemTypes(0).contains(text));
    EXPECT_TRUE(pasteboard.itemTypes(0).contains(QStringLiteral("public.url")));
    EXPECT_TRUE(pasteboard.itemTypes(0).contains(data));
    EXPECT_TRUE(pasteboard.itemTypes(0).contains(oidl));
    EXPECT_TRUE(pasteboard.itemTypes(0).contains(QStringLiteral("image/png")));
    EXPECT_EQ(pasteboard.itemTypes(1), QStringList{QStringLiteral("public.file-url")});
    EXPECT_EQ(pasteboard.itemString(1, QStringLiteral("public.file-url")), QStringLiteral("file:///tmp/a%20b.m4a"));
    EXPECT_EQ(pasteboard.itemData(0, oidl), QByteArray(8, '\x01'));
    EXPECT_EQ(pasteboard.itemData(1, oidl), std::nullopt);
    EXPECT_EQ(
        platform::MimeDropPasteboard::mimeFormat(QStringLiteral("public.file-url")), QStringLiteral("text/uri-list"));

    const MusicTrackDropPayload payload = MusicTrackDropPayload::parse(pasteboard);
    EXPECT_EQ(payload.persistentIDs, (QStringList{"0123456789ABCDEF", "FEDCBA9876543210"}));
    EXPECT_EQ(payload.trackIDs, QStringList{"1234567"});
    EXPECT_TRUE(payload.containsMusicMarkerType);

    EXPECT_EQ(platform::MimeDropPasteboard(nullptr).itemCount(), 0);
}
