#include "Stores/GuardedStoreWrite.h"

#include "StoreTestSupport.h"

#include "Common/AppLog.h"

#include <QFile>

using namespace sorvi;
using namespace sorvi::test;

namespace {

class GuardedStoreWriteTest : public StoreTest
{
};

const QString name = QStringLiteral("queue.json");

bool replaceWith(const QByteArray& json, const std::optional<platform::FileIdentity>& checked)
{
    return GuardedStoreWrite::replace(
        StoreTest::path(name), QStringLiteral("test store"),
        [&json](QIODevice& file) { return file.write(json) == json.size(); }, GuardedStoreWrite::Previous::Usable,
        QStringLiteral("[Test] "), checked);
}

// A file the store read and let through is not read again while it keeps
// its identity; one that changed since, in its place or by a rename, is
// checked again and a newer build's is left as it is.
TEST_F(GuardedStoreWriteTest, OnlyAFileThatKeptTheIdentityTheStoreCheckedGoesUnread)
{
    const QByteArray newer
        = QJsonDocument(newerBuildEnvelope({{"items", QJsonArray{}}})).toJson(QJsonDocument::Compact);
    const QByteArray mine = R"({"items":[1]})";
    struct Case
    {
        const char* name;
        std::function<void()> afterTheCheck;
        bool written;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"replaced by a newer build's", [&] { writeBytes(name, newer); }, false},
        {"rewritten in place by a newer build",
            [&] {
                QFile file(path(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(file.write(newer), newer.size());
            },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stamps of a newer build, taken as checked: only skipping the
        // read lets the write through.
        writeBytes(name, newer + " ");
        const auto checked = platform::fileIdentity(path(name));
        ASSERT_TRUE(checked);
        c.afterTheCheck();
        EXPECT_EQ(replaceWith(mine, checked), c.written);
        EXPECT_EQ(bytesOf(name), c.written ? mine : newer);
    }

    // Nothing checked: the file is read, as always.
    writeBytes(name, newer);
    EXPECT_FALSE(replaceWith(mine, std::nullopt));
    EXPECT_EQ(bytesOf(name), newer);
    EXPECT_TRUE(logText().contains(QLatin1String("queue.json\" was created by newer Sorvi build 121")));
}

} // namespace
