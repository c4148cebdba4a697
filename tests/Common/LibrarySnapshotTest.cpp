#include "Common/LibrarySnapshot.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/UniqueStrings.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

const QString idA = QStringLiteral("00000000000000AA");
const QString idB = QStringLiteral("00000000000000BB");

struct ReadCase
{
    const char* name;
    QString text;
    std::optional<qint64> count; // nullopt: error
    qint64 errorCode;
};

class LibrarySnapshotRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(LibrarySnapshotRead, AcceptsOnlyCompleteSnapshots)
{
    const ReadCase& c = GetParam();
    try {
        const LibrarySnapshot snapshot = LibrarySnapshot::read(c.text);
        ASSERT_TRUE(c.count) << "expected error " << c.errorCode;
        EXPECT_EQ(snapshot.count, *c.count);
        for (const QString& id : snapshot.persistentIDs)
            EXPECT_EQ(id, id.toUpper());
        EXPECT_EQ(snapshot.persistentIDs.size(), *c.count);
    } catch (const DomainError& error) {
        EXPECT_FALSE(c.count) << qPrintable(error.description());
        EXPECT_EQ(error.domain(), u"Sorvi.LibrarySnapshot");
        EXPECT_EQ(error.code(), c.errorCode);
        EXPECT_TRUE(error.description().endsWith(u"keeping issue candidates."));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySnapshotRead,
    ::testing::Values(ReadCase{"ZeroAlone", QStringLiteral("COUNT|0"), 0, 0},
        ReadCase{"ZeroWithTrailingLineFeed", QStringLiteral("COUNT|0\n"), 0, 0},
        ReadCase{"TwoIDs", QStringLiteral("COUNT|2\n%1\n%2\r\n").arg(idA, idB), 2, 0},
        ReadCase{"LowerCaseIDs", QStringLiteral("COUNT|2\n%1\n%2").arg(idA.toLower(), idB.toLower()), 2, 0},
        ReadCase{"RepeatedID", QStringLiteral("COUNT|2\n%1\n%1").arg(idA), std::nullopt, 2},
        ReadCase{"TooFewIDs", QStringLiteral("COUNT|3\n%1\n%2").arg(idA, idB), std::nullopt, 2},
        ReadCase{"TooManyIDs", QStringLiteral("COUNT|1\n%1\n%2").arg(idA, idB), std::nullopt, 2},
        ReadCase{"FifteenDigits", QStringLiteral("COUNT|1\n000000000000000"), std::nullopt, 2},
        ReadCase{"SeventeenDigits", QStringLiteral("COUNT|1\n00000000000000000"), std::nullopt, 2},
        ReadCase{"LetterG", QStringLiteral("COUNT|1\n000000000000000G"), std::nullopt, 2},
        ReadCase{"EmptyLineInside", QStringLiteral("COUNT|2\n\n%1\n%2").arg(idA, idB), std::nullopt, 2},
        ReadCase{"StartsWithID", QStringLiteral("%1\nCOUNT|1").arg(idA), std::nullopt, 1},
        ReadCase{"NothingAfterCount", QStringLiteral("COUNT|"), std::nullopt, 1},
        ReadCase{"NegativeCount", QStringLiteral("COUNT|-1"), std::nullopt, 1},
        ReadCase{"WordCount", QStringLiteral("COUNT|two"), std::nullopt, 1},
        ReadCase{"EmptyText", QString(), std::nullopt, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibrarySnapshot, TryReadAlwaysDeletesTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("snapshot.txt"));
    struct Case
    {
        const char* name;
        QByteArray content;
        bool discard;
        bool reads;
    };
    const Case cases[] = {
        {"Valid", QStringLiteral("COUNT|1\n%1\n").arg(idA).toUtf8(), false, true},
        {"Discarded", QStringLiteral("COUNT|1\n%1\n").arg(idA).toUtf8(), true, false},
        {"Invalid", QByteArray("COUNT|5\n"), false, false},
        {"NotUTF8", QByteArray("COUNT|0\n\xff\xfe"), false, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileAtomically(path, c.content));
        EXPECT_EQ(LibrarySnapshot::tryRead(path, c.discard).has_value(), c.reads) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
    }
    EXPECT_FALSE(LibrarySnapshot::tryRead(path, false));
}

TEST(UniqueStrings, TrimsAndDropsBlanksAndRepeats)
{
    EXPECT_EQ(normalizedUniqueStrings({QStringLiteral("A"), QStringLiteral(" "), QStringLiteral(" A"),
                  QStringLiteral("B\n"), QStringLiteral("a")}),
        (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("a")}));
}

} // namespace
