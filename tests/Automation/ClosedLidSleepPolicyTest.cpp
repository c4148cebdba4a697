#include "Automation/ClosedLidSleepPolicy.h"
#include "Automation/ClosedLidSleepNetworkGate.h"
#include "ClosedLidFakes.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Mode = ClosedLidSleepPreventionMode;
using Reason = ClosedLidSkipReason;

TEST(ClosedLidSleepPolicy, StoredModeIsReadExactly)
{
    platform::UserDefaults defaults(QStringLiteral("policy"), {}, true);
    EXPECT_EQ(storedClosedLidSleepMode(defaults), Mode::off);
    const std::pair<QVariant, Mode> cases[] = {
        {QStringLiteral("always"), Mode::always},
        {QStringLiteral("Always"), Mode::off},
        {QStringLiteral("powerAdapterOnly"), Mode::powerAdapterOnly},
        {QStringLiteral("followLowPowerMode"), Mode::followLowPowerMode},
        {QStringLiteral(" always"), Mode::off},
        {true, Mode::off},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.set(QStringLiteral("preventClosedLidSleepMode"), stored);
        EXPECT_EQ(storedClosedLidSleepMode(defaults), expected) << stored.toString().toStdString();
    }
}

TEST(ClosedLidSleepPolicy, ModesHaveTheirLabels)
{
    EXPECT_EQ(localizedTitle(Mode::off), QStringLiteral("Off"));
    EXPECT_EQ(localizedTitle(Mode::powerAdapterOnly), QStringLiteral("Only on power adapter"));
    EXPECT_EQ(localizedTitle(Mode::always), QStringLiteral("Always"));
    EXPECT_EQ(localizedTitle(Mode::followLowPowerMode), QStringLiteral("Follow Power Saver Mode"));
}

TEST(ClosedLidSleepPolicy, DecisionTable)
{
    struct Case
    {
        Mode mode;
        bool network;
        std::optional<bool> adapter;
        std::optional<bool> lowPower;
        bool prevent;
        std::optional<Reason> reason;
    } cases[] = {
        {Mode::off, true, true, false, false, std::nullopt},
        {Mode::off, false, true, false, false, std::nullopt},
        {Mode::always, true, std::nullopt, std::nullopt, true, std::nullopt},
        {Mode::always, false, true, false, false, Reason::noNetwork},
        {Mode::powerAdapterOnly, true, true, std::nullopt, true, std::nullopt},
        {Mode::powerAdapterOnly, true, false, std::nullopt, false, Reason::notOnPowerAdapter},
        {Mode::powerAdapterOnly, true, std::nullopt, std::nullopt, false, Reason::notOnPowerAdapter},
        {Mode::powerAdapterOnly, false, true, std::nullopt, false, Reason::noNetwork},
        {Mode::followLowPowerMode, true, std::nullopt, false, true, std::nullopt},
        {Mode::followLowPowerMode, true, std::nullopt, true, false, Reason::lowPowerModeOnOrUnknown},
        {Mode::followLowPowerMode, true, std::nullopt, std::nullopt, false, Reason::lowPowerModeOnOrUnknown},
    };
    int index = 0;
    for (const Case& c : cases) {
        const ClosedLidDecision decision
            = decideClosedLidSleepPrevention(c.mode, ClosedLidConditions{c.network, c.adapter, c.lowPower});
        EXPECT_EQ(decision.prevent, c.prevent) << index;
        EXPECT_EQ(decision.skipReason, c.reason) << index;
        ++index;
    }
}

TEST(ClosedLidSleepPolicy, SkipIsReportedOncePerStreak)
{
    bool skipLogged = false;
    QList<Reason> reported;
    const auto log = [&](Reason reason) { reported.append(reason); };
    const ClosedLidDecision no{false, Reason::notOnPowerAdapter};
    const ClosedLidDecision yes{true, std::nullopt};

    EXPECT_FALSE(applyClosedLidDecision(no, false, skipLogged, log));
    EXPECT_TRUE(reported.isEmpty()) << "not asked to log";
    EXPECT_FALSE(applyClosedLidDecision(no, true, skipLogged, log));
    EXPECT_FALSE(applyClosedLidDecision(ClosedLidDecision{false, Reason::noNetwork}, true, skipLogged, log));
    EXPECT_EQ(reported, QList<Reason>{Reason::notOnPowerAdapter});
    // The mode off is no skip and does not end the streak.
    EXPECT_FALSE(applyClosedLidDecision(ClosedLidDecision{}, true, skipLogged, log));
    EXPECT_TRUE(skipLogged);
    EXPECT_TRUE(applyClosedLidDecision(yes, true, skipLogged, log));
    EXPECT_FALSE(skipLogged);
    applyClosedLidDecision(no, true, skipLogged, log);
    EXPECT_EQ(reported, (QList<Reason>{Reason::notOnPowerAdapter, Reason::notOnPowerAdapter}));
}

TEST(ClosedLidSleepPolicy, ReadsOnlyWhatTheModeLooksAt)
{
    test::FakePowerStatus power;
    ClosedLidSleepNetworkGate gate([] { return std::make_unique<test::FakeNetworkPathMonitor>(); });
    power.adapter = false;
    power.lowPower = true;

    const ClosedLidConditions always = readClosedLidConditions(Mode::always, gate, power);
    EXPECT_TRUE(always.networkAvailable);
    EXPECT_EQ(power.adapterReads + power.lowPowerReads, 0);

    EXPECT_EQ(readClosedLidConditions(Mode::powerAdapterOnly, gate, power).onPowerAdapter, false);
    EXPECT_EQ(power.adapterReads, 1);
    EXPECT_EQ(power.lowPowerReads, 0);
    EXPECT_EQ(readClosedLidConditions(Mode::followLowPowerMode, gate, power).lowPowerModeEnabled, true);
    EXPECT_EQ(power.lowPowerReads, 1);
}

} // namespace
} // namespace sorvi
