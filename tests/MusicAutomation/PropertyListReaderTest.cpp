#include "MusicAutomation/PropertyListReader.h"

#include "PropertyListWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

using namespace sorvi;
using sorvi::test::BinaryPlistWriter;

namespace {

QVariantMap sampleDictionary()
{
    return QVariantMap{
        {QStringLiteral("Tracks"),
            QVariantMap{{QStringLiteral("1"),
                QVariantMap{{QStringLiteral("Persistent ID"), QStringLiteral("0123456789ABCDEF")},
                    {QStringLiteral("Name"), QStringLiteral("夜に駆ける \"quoted\" \\ 한국어")},
                    {QStringLiteral("Track ID"), qlonglong(-42)}, {QStringLiteral("Big"), qlonglong(1) << 40},
                    {QStringLiteral("Rating"), 0.5}, {QStringLiteral("Explicit"), true},
                    {QStringLiteral("Art"), QByteArray("\x00\x01\xFF", 3)},
                    {QStringLiteral("Long"), QString(40, u'x')}}}}},
        {QStringLiteral("List"), QVariantList{QStringLiteral("a"), QVariantList{}, QVariantMap{}, false}},
    };
}

QByteArray nested(int depth)
{
    QByteArray inner = "<string>x</string>";
    for (int i = 0; i < depth; ++i)
        inner = "<array>" + inner + "</array>";
    return "<plist>" + inner + "</plist>";
}

QByteArray utf16LittleEndian(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

} // namespace

TEST(PropertyListReader, BinaryAndXmlRoundTrip)
{
    const QVariant value = sampleDictionary();
    const auto binary = PropertyListReader::read(BinaryPlistWriter::write(value));
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(*binary, value);
    const auto xml = PropertyListReader::read(sorvi::test::xmlPlist(value));
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(*xml, value);
}

TEST(PropertyListReader, XmlDocuments)
{
    struct Case
    {
        const char* name;
        QByteArray document;
        bool parses;
        QVariant expected; // compared when valid
    };
    const std::vector<Case> cases{
        {"integer and date",
            "<plist><array><integer> 18446744073709551615 </integer><date>2001-01-01T00:00:00Z</date>"
            "</array></plist>",
            true,
            QVariantList{qulonglong(18446744073709551615ULL), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)}},
        {"data with line breaks", "<plist><data>AAEC\n/w==</data></plist>", true, QByteArray("\x00\x01\x02\xFF", 4)},
        {"entity in a string", "<plist><string>a&amp;b&#x00e9;</string></plist>", true, QStringLiteral("a&bé")},
        {"UTF-16 document", utf16LittleEndian(QStringLiteral("\uFEFF<plist><string>曲</string></plist>")), true,
            QStringLiteral("曲")},
        {"no plist root", "<array><string>x</string></array>", false, {}},
        {"not XML", "0123456789ABCDEF", false, {}},
        {"unclosed", "<plist><array><string>x</string></plist>", false, {}},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", false, {}},
        {"value without key", "<plist><dict><string>a</string></dict></plist>", false, {}},
        {"unknown element", "<plist><thing/></plist>", false, {}},
        {"bad integer", "<plist><integer>12a</integer></plist>", false, {}},
        {"bad base64", "<plist><data>@@@</data></plist>", false, {}},
        {"element inside a string", "<plist><string>a<b/></string></plist>", false, {}},
        {"two values", "<plist><string>a</string><string>b</string></plist>", false, {}},
        {"text beside a value", "<plist>junk<string>a</string></plist>", false, {}},
        {"deepest allowed", nested(PropertyListReader::MaxDepth - 1), true, {}},
        {"too deep", nested(PropertyListReader::MaxDepth + 1), false, {}},
        {"entity bomb",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
            "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
            "<plist><string>&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>",
            false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = PropertyListReader::read(c.document);
        EXPECT_EQ(result.has_value(), c.parses);
        if (result && c.expected.isValid()) {
            EXPECT_EQ(*result, c.expected);
        }
    }
}

TEST(PropertyListReader, RefusesMalformedBinaryLists)
{
    const QByteArray valid = BinaryPlistWriter::write(sampleDictionary());
    const qsizetype trailer = valid.size() - 32;
    const auto patched = [&](qsizetype at, QByteArray bytes) {
        QByteArray copy = valid;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    const auto bigEndian = [](quint64 value) {
        QByteArray out;
        for (int i = 7; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    struct Case
    {
        const char* name;
        QByteArray data;
    };
    const std::vector<Case> cases{
        {"offset size 0", patched(trailer + 6, QByteArray(1, '\0'))},
        {"reference size 9", patched(trailer + 7, QByteArray(1, '\x09'))},
        {"no objects", patched(trailer + 8, bigEndian(0))},
        {"top object out of range", patched(trailer + 16, bigEndian(1000000))},
        {"object count beyond the table", patched(trailer + 8, bigEndian(quint64(1) << 62))},
        {"table inside the header", patched(trailer + 24, bigEndian(3))},
        {"table past the trailer", patched(trailer + 24, bigEndian(quint64(-1)))},
        {"object offset past the table", patched(trailer - 4, QByteArray("\x7F\xFF\xFF\xFF", 4))},
        {"unknown marker", patched(8, QByteArray(1, '\x70'))},
        {"dictionary count beyond the data", patched(8, QByteArray("\xDF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PropertyListReader::readBinary(c.data).has_value());
    }
    // No proper prefix is a list: the trailer is at the end.
    for (qsizetype length = 0; length < valid.size(); ++length)
        ASSERT_FALSE(PropertyListReader::readBinary(valid.left(length)).has_value()) << length;
}

// Hand-made object graphs that a writer would never produce.
TEST(PropertyListReader, SharedAndCyclicObjectsAreBounded)
{
    // Objects: 0 = array holding itself.
    const auto build = [](const std::vector<QByteArray>& objects, quint64 top) {
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const QByteArray& object : objects) {
            offsets.push_back(quint64(out.size()));
            out += object;
        }
        const quint64 table = quint64(out.size());
        for (quint64 offset : offsets)
            out.append(char(offset));
        out.append(QByteArray(6, '\0'));
        out.append(char(1));
        out.append(char(1));
        for (quint64 value : {quint64(objects.size()), top, table}) {
            for (int i = 7; i >= 0; --i)
                out.append(char((value >> (8 * i)) & 0xFF));
        }
        return out;
    };
    EXPECT_FALSE(PropertyListReader::readBinary(build({QByteArray("\xA1\x00", 2)}, 0)).has_value());

    // Object i is an array of two references to object i+1: 2^40 leaves if
    // expanded naively.
    std::vector<QByteArray> doubling;
    for (int i = 0; i < 40; ++i)
        doubling.push_back(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
    doubling.push_back(QByteArray("\x51x", 2));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(PropertyListReader::readBinary(build(doubling, 0)).has_value());
    EXPECT_LT(timer.elapsed(), 5000);

    // A key that is not a string.
    EXPECT_FALSE(PropertyListReader::readBinary(build({QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x05", 2)}, 0))
                     .has_value());
}
