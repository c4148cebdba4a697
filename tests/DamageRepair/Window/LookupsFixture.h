#pragma once

#include "DamageRepair/Window/DamageRepairSheet.h"

#include "SheetFixture.h"
#include "support/LogWatch.h"
#include "support/ScriptedResolver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace sorvi::test {

// A sheet whose lookups go to the scripted resolver, with private settings
// (one target language unless a test turns more on), held background work,
// the app log watched and the lookup progress followed.
class Lookups : public ::testing::Test
{
protected:
    void start(QList<DamageRepairCandidate> candidates)
    {
        harness = std::make_unique<SheetHarness>(std::move(candidates));
        harness->services.defaults = &defaults.defaults();
        harness->services.resolveLookupBatch = resolver.service();
        // One language unless a test turns more on.
        defaults->set(QStringLiteral("fixKorean"), false);
        defaults->set(QStringLiteral("fixHanFamily"), false);
        DamageRepairSheet& s = harness->sheet();
        QObject::connect(&s, &DamageRepairSheet::lookupStateChanged, &s, [this] {
            maxProgress = std::max(maxProgress, harness->sheet().lookupProgress());
            progressAboveTotal |= harness->sheet().lookupProgress() > harness->sheet().lookupTotal();
        });
    }
    DamageRepairSheet& sheet() { return harness->sheet(); }
    void lookUpAll()
    {
        sheet().lookupAllCandidates();
        harness->work.runAll();
        processEvents();
    }
    void expectProgressCompleted()
    {
        EXPECT_FALSE(sheet().lookupInProgress());
        EXPECT_FALSE(progressAboveTotal);
        EXPECT_EQ(sheet().lookupProgress(), sheet().lookupTotal());
    }

    ScopedUserDefaults defaults;
    ScriptedResolver resolver;
    std::unique_ptr<SheetHarness> harness;
    LogWatch log;
    int maxProgress = 0;
    bool progressAboveTotal = false;
};

} // namespace sorvi::test
