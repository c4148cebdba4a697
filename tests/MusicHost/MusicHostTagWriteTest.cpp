// A write changes the field written and nothing else: every other frame,
// field, atom and picture, the tag's version and the audio stay as the file
// had them, in the tag forms other programs write.
#include "MusicHostTestSupport.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::AudioFormat;

struct FixtureCase
{
    const char* label;
    AudioFormat format;
    int id3v2Version;
    bool id3v1;
};

void PrintTo(const FixtureCase& fixture, std::ostream* out) { *out << fixture.label; }

// One script assignment and the inventory keys each format keeps the
// property under (compared without regard to case).
struct Write
{
    const char* property;
    const char* literal;
    const char* printed;
    QStringList mp3;
    QStringList xiph;
    QStringList mp4;
    QStringList ape;
};

const QList<Write>& writes()
{
    static const QList<Write> list{
        {"name", "'Tōkyō 夜曲'", "Tōkyō 夜曲", {QStringLiteral("TIT2"), QStringLiteral("ID3v1 TITLE")},
            {QStringLiteral("TITLE")}, {QStringLiteral("©nam")}, {QStringLiteral("Title")}},
        {"compilation", "true", "true", {QStringLiteral("TCMP")}, {QStringLiteral("COMPILATION")},
            {QStringLiteral("cpil")}, {QStringLiteral("Compilation")}},
        {"trackNumber", "4", "4", {QStringLiteral("TRCK"), QStringLiteral("ID3v1 TRACKNUMBER")},
            {QStringLiteral("TRACKNUMBER")}, {QStringLiteral("trkn")}, {QStringLiteral("Track")}},
        // The comment stays where the file kept it (Vorbis DESCRIPTION);
        // in MP3 the frames that read as the comment give way to one.
        {"comment", "'A note'", "A note",
            {QStringLiteral("TXXX:comment"), QStringLiteral("COMM:"), QStringLiteral("ID3v1 COMMENT")},
            {QStringLiteral("DESCRIPTION")}, {QStringLiteral("©cmt")}, {QStringLiteral("Comment")}},
        {"name", "'Title again'", "Title again", {QStringLiteral("TIT2"), QStringLiteral("ID3v1 TITLE")},
            {QStringLiteral("TITLE")}, {QStringLiteral("©nam")}, {QStringLiteral("Title")}},
    };
    return list;
}

QStringList keysOf(const Write& write, AudioFormat format)
{
    switch (format) {
    case AudioFormat::Mp3:
        return write.mp3;
    case AudioFormat::Flac:
    case AudioFormat::Ogg:
    case AudioFormat::Opus:
        return write.xiph;
    case AudioFormat::Mp4:
        return write.mp4;
    case AudioFormat::WavPack:
        return write.ape;
    }
    return {};
}

QString keyOf(const QString& entry) { return entry.left(entry.indexOf(QLatin1Char('='))).toUpper(); }

// The entries of `from` missing in `to`.
QStringList missingFrom(const QStringList& from, const QStringList& to)
{
    QStringList rest = to;
    QStringList missing;
    for (const QString& entry : from) {
        if (!rest.removeOne(entry))
            missing.append(entry);
    }
    return missing;
}

class MusicHostTagWrite : public ::testing::TestWithParam<FixtureCase>
{
};

TEST_P(MusicHostTagWrite, OnlyTheWrittenFieldChanges)
{
    const FixtureCase& fixture = GetParam();
    test::HostedLibrary library;
    const QString path = library.file(QStringLiteral("track.") + test::audioFormatSuffix(fixture.format));
    test::makeTaggedAudioFile(path, fixture.format, fixture.id3v2Version, fixture.id3v1);
    const QByteArray audio = test::audioPayload(path);
    ASSERT_FALSE(audio.isEmpty());

    // The comment as other programs write it is the comment.
    EXPECT_EQ(library.run(QStringLiteral("Application('Music').libraryPlaylists[0].tracks[0].comment()")).printed,
        QStringLiteral("generated"));

    QStringList previous = test::tagInventory(path);
    const QStringList original = previous;
    for (const Write& write : writes()) {
        SCOPED_TRACE(write.property);
        const auto outcome = library.run(
            QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; t.%1 = %2; t.%1()")
                .arg(QLatin1String(write.property), QString::fromUtf8(write.literal)));
        ASSERT_EQ(outcome.error, QString());
        EXPECT_EQ(outcome.printed, QString::fromUtf8(write.printed));

        const QStringList now = test::tagInventory(path);
        QStringList keys;
        for (const QString& key : keysOf(write, fixture.format))
            keys.append(key.toUpper());
        const QStringList gone = missingFrom(previous, now);
        const QStringList added = missingFrom(now, previous);
        for (const QString& entry : gone + added)
            EXPECT_TRUE(keys.contains(keyOf(entry))) << "changed beside the field: " << entry.toStdString();
        EXPECT_FALSE(added.isEmpty()) << "the field itself was written";
        EXPECT_EQ(test::audioPayload(path), audio);
        previous = now;
    }

    // The tag's version and the ID3v1 tag (or its absence) are the file's.
    const auto version = [](const QStringList& entries) { return entries.filter(QStringLiteral("ID3v2 version=")); };
    const auto hasId3v1 = [](const QStringList& entries) {
        return !entries.filter(QRegularExpression(QStringLiteral("^ID3v1 "))).isEmpty();
    };
    EXPECT_EQ(version(previous), version(original));
    EXPECT_EQ(hasId3v1(previous), fixture.id3v1);
}

INSTANTIATE_TEST_SUITE_P(Formats, MusicHostTagWrite,
    ::testing::Values(FixtureCase{"mp3_id3v23_and_id3v1", AudioFormat::Mp3, 3, true},
        FixtureCase{"mp3_id3v24", AudioFormat::Mp3, 4, false}, FixtureCase{"flac", AudioFormat::Flac, 4, false},
        FixtureCase{"ogg", AudioFormat::Ogg, 4, false}, FixtureCase{"opus", AudioFormat::Opus, 4, false},
        FixtureCase{"m4a", AudioFormat::Mp4, 4, false}, FixtureCase{"wv", AudioFormat::WavPack, 4, false}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace sorvi
