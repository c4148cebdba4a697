// A kill during an atomic write leaves the writer's temporary file
// ("<name>.XXXXXX") beside the store's file: the store removes it when it
// opens, and nothing else.
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"

#include "StoreTestSupport.h"

#include <functional>

using namespace sorvi;
using namespace sorvi::test;

namespace {

class InterruptedWriteLeftovers : public StoreTest
{
};

TEST_F(InterruptedWriteLeftovers, AreRemovedWhenAStoreOpens)
{
    constexpr auto repair = DamageRepairReviewScope::repairWorkflow;
    struct Case
    {
        QString fileName;
        std::function<void()> open;
    };
    const QList<Case> cases{
        {QFileInfo(RuntimeIssueStore::fileURL()).fileName(), [] { RuntimeIssueStore::load(120); }},
        {QFileInfo(RecentWriteStore::fileURL()).fileName(), [] { RecentWriteStore::save({}); }},
        {pendingFileName(repair), [] { DamageRepairReviewStore::reviewCandidates(repair, 120, {}); }},
        {QString::fromLatin1(DamageRepairReviewStore::IgnoreDecisionsFileName),
            [] { DamageRepairReviewStore::loadIgnoreDecisions(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        clean();
        const QString leftover = c.fileName + QStringLiteral(".aB3xY9");
        // Not the writer's naming, or another file's: left alone.
        const QStringList others{c.fileName + QStringLiteral(".aB3xY"), c.fileName + QStringLiteral(".unreadable-1"),
            QStringLiteral("other.json.aB3xY9")};
        writeBytes(leftover, "partial");
        for (const QString& name : others)
            writeBytes(name, "partial");

        c.open();

        EXPECT_FALSE(exists(leftover));
        for (const QString& name : others)
            EXPECT_TRUE(exists(name)) << name.toStdString();
        EXPECT_EQ(
            logText().count(QStringLiteral("Removed ") + leftover + QStringLiteral(" left by an interrupted write.")),
            1);
    }
}

} // namespace
