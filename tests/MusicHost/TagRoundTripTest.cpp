// Every track property the scripts write, through every format: written by a
// script, read back by a fresh index of the folder and by TagLib itself.
#include "MusicHostTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::AudioFormat;

struct Assignment
{
    const char* property;
    QVariant value;
};

// The values written, in order (a count after its number, so both stay).
const QList<Assignment>& assignments()
{
    static const QList<Assignment> list{
        {"name", QStringLiteral("Tōkyō 夜曲 \"quoted\"")},
        {"artist", QStringLiteral("아티스트")},
        {"album", QStringLiteral("Album")},
        {"albumArtist", QStringLiteral("Album Artist")},
        {"composer", QStringLiteral("Composer")},
        {"sortName", QStringLiteral("tokyo yakyoku")},
        {"sortArtist", QStringLiteral("Artist, The")},
        {"sortAlbum", QStringLiteral("Album, Sort")},
        {"sortAlbumArtist", QStringLiteral("Artist, Album")},
        {"sortComposer", QStringLiteral("Composer, Sort")},
        {"work", QStringLiteral("Symphony No. 9")},
        {"movement", QStringLiteral("Allegro")},
        {"movementNumber", 2},
        {"movementCount", 4},
        {"trackNumber", 3},
        {"trackCount", 12},
        {"discNumber", 1},
        {"discCount", 2},
        {"compilation", true},
        {"genre", QStringLiteral("Classical")},
        {"grouping", QStringLiteral("Grouping")},
        {"comment", QStringLiteral("A comment")},
        {"bpm", 120},
        {"year", 1999},
    };
    return list;
}

QString literal(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("v"), value.toString()}}).toJson(QJsonDocument::Compact))
            .mid(5)
            .chopped(1);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

class TagRoundTrip : public ::testing::TestWithParam<AudioFormat>
{
};

TEST_P(TagRoundTrip, EveryPropertyIsWrittenToTheFileAndReadBack)
{
    test::HostedLibrary library;
    const QString path = library.file(QStringLiteral("track.") + test::audioFormatSuffix(GetParam()));
    test::makeAudioFile(path, GetParam());

    for (const Assignment& assignment : assignments()) {
        const QString property = QLatin1String(assignment.property);
        const auto outcome = library.run(
            QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; t.%1 = %2; t.%1()")
                .arg(property, literal(assignment.value)));
        EXPECT_EQ(outcome.error, QString()) << assignment.property;
        // Text prints as it is, other values in source form.
        const bool text = assignment.value.typeId() == QMetaType::QString;
        EXPECT_EQ(outcome.printed, text ? assignment.value.toString() : literal(assignment.value))
            << assignment.property;
    }

    // A fresh index knows nothing but the file.
    QFile::remove(library.indexPath());
    for (const Assignment& assignment : assignments()) {
        const auto outcome
            = library.run(QStringLiteral("JSON.stringify(Application('Music').libraryPlaylists[0].tracks.%1())")
                              .arg(QLatin1String(assignment.property)));
        EXPECT_EQ(outcome.printed, QStringLiteral("[%1]").arg(literal(assignment.value))) << assignment.property;
    }
    EXPECT_EQ(
        library.run(QStringLiteral("Application('Music').libraryPlaylists[0].tracks[0].duration() > 0.2")).printed,
        QStringLiteral("true"));

    // Other programs see the usual fields.
    const QMap<QString, QStringList> tags = test::readFileTags(path);
    EXPECT_EQ(tags.value(QStringLiteral("TITLE")), QStringList{assignments().at(0).value.toString()});
    EXPECT_EQ(tags.value(QStringLiteral("ALBUMARTIST")), QStringList{QStringLiteral("Album Artist")});
    EXPECT_EQ(tags.value(QStringLiteral("COMPILATION")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(tags.value(QStringLiteral("DATE")), QStringList{QStringLiteral("1999")});
    if (GetParam() == AudioFormat::Flac || GetParam() == AudioFormat::Ogg || GetParam() == AudioFormat::Opus) {
        EXPECT_EQ(tags.value(QStringLiteral("TRACKNUMBER")), QStringList{QStringLiteral("3")});
        EXPECT_EQ(tags.value(QStringLiteral("TRACKTOTAL")), QStringList{QStringLiteral("12")});
        EXPECT_EQ(tags.value(QStringLiteral("DISCTOTAL")), QStringList{QStringLiteral("2")});
    } else {
        EXPECT_EQ(tags.value(QStringLiteral("TRACKNUMBER")), QStringList{QStringLiteral("3/12")});
        EXPECT_EQ(tags.value(QStringLiteral("DISCNUMBER")), QStringList{QStringLiteral("1/2")});
    }
}

TEST_P(TagRoundTrip, ClearedValuesLeaveTheFile)
{
    test::HostedLibrary library;
    const QString path = library.file(QStringLiteral("track.") + test::audioFormatSuffix(GetParam()));
    test::makeAudioFile(path, GetParam());
    test::writeFileTags(path,
        {{QStringLiteral("TITLE"), {QStringLiteral("Title")}}, {QStringLiteral("GENRE"), {QStringLiteral("Pop")}},
            {QStringLiteral("COMPILATION"), {QStringLiteral("1")}},
            {QStringLiteral("DATE"), {QStringLiteral("2001")}}});

    const auto outcome = library.run(QStringLiteral(
        "const t = Application('Music').libraryPlaylists[0].tracks[0];"
        "t.genre = ''; t.compilation = false; t.year = 0; [t.name(), t.genre(), t.compilation(), t.year()]"));
    EXPECT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.printed, QStringLiteral("[\"Title\", \"\", false, 0]"));
    const QMap<QString, QStringList> tags = test::readFileTags(path);
    EXPECT_EQ(tags.value(QStringLiteral("TITLE")), QStringList{QStringLiteral("Title")});
    EXPECT_FALSE(tags.contains(QStringLiteral("GENRE")));
    EXPECT_FALSE(tags.contains(QStringLiteral("COMPILATION")));
    EXPECT_FALSE(tags.contains(QStringLiteral("DATE")));
}

INSTANTIATE_TEST_SUITE_P(Formats, TagRoundTrip, ::testing::ValuesIn(test::allAudioFormats()),
    [](const ::testing::TestParamInfo<AudioFormat>& info) {
        return test::audioFormatSuffix(info.param).toStdString();
    });

} // namespace
} // namespace sorvi
