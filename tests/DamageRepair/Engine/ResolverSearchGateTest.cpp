#include "DamageRepair/Engine/ResolverSearchGate.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

QString limited(const char* extra = "")
{
    return QStringLiteral(R"(DIAGNOSTIC|{"event":"itunes_rate_limited")") + extra + "}";
}
QString stats(const char* search)
{
    return QStringLiteral(R"(DIAGNOSTIC|{"event":"network_stats","itunes":{"search":)") + search + "}}";
}

struct GateCase
{
    const char* name;
    QStringList lines;
    qint64 consecutive;
    bool blocked;
};

class Gate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(Gate, FollowsTheDiagnosticSequence)
{
    ResolverSearchGate gate;
    for (const QString& line : GetParam().lines)
        applyResolverDiagnostic(line, gate);
    EXPECT_EQ(gate.consecutiveBlocked, GetParam().consecutive);
    EXPECT_EQ(gate.isBlocked(), GetParam().blocked);
}

const QString searchGate = limited(R"(,"gate":"search")");

INSTANTIATE_TEST_SUITE_P(Cases, Gate,
    ::testing::Values(GateCase{"ConsecutiveFiveBlocks", {limited(R"(,"gate":"search","consecutive":5)")}, 5, true},
        GateCase{"ConsecutiveFourDoesNot", {limited(R"(,"gate":"search","consecutive":4)")}, 4, false},
        GateCase{"OtherGateIgnored", {limited(R"(,"gate":"lookup","consecutive":9)")}, 0, false},
        GateCase{"NoGateIgnored", {limited(R"(,"consecutive":9)")}, 0, false},
        GateCase{"FiveRefusalsCountUp", {searchGate, searchGate, searchGate, searchGate, searchGate}, 5, true},
        GateCase{"FourRefusals", {searchGate, searchGate, searchGate, searchGate}, 4, false},
        GateCase{"ConsecutiveNotAnInteger",
            {searchGate, limited(R"(,"gate":"search","consecutive":"7")"),
                limited(R"(,"gate":"search","consecutive":2.5)")},
            3, false},
        GateCase{"BlockedEventBlocksAtOnce", {R"(DIAGNOSTIC|{"event":"itunes_search_blocked"})"}, 5, true},
        GateCase{"StatsBlockedTrueBlocks", {stats(R"({"ok":3,"blocked":true})")}, 5, true},
        GateCase{"SuccessAfterRefusalsClears",
            {stats(R"({"ok":2})"), searchGate, searchGate, searchGate, stats(R"({"ok":3})")}, 0, false},
        GateCase{"NoNewSuccessKeepsCount",
            {stats(R"({"ok":2})"), searchGate, searchGate, searchGate, stats(R"({"ok":2})")}, 3, false},
        GateCase{"SuccessClearsABlock", {stats(R"({"ok":1,"blocked":true})"), stats(R"({"ok":2,"blocked":false})")}, 0,
            false},
        GateCase{"StatsWithoutOkIgnored", {searchGate, stats(R"({"blocked":true})")}, 1, false},
        GateCase{"StatsOkNotInteger", {stats(R"({"ok":"5","blocked":true})")}, 0, false},
        GateCase{"NotJSON", {"DIAGNOSTIC|itunes_search_blocked but not json"}, 0, false},
        GateCase{"NotAnObject", {R"(DIAGNOSTIC|["itunes_search_blocked"])"}, 0, false},
        GateCase{"EventNotAString", {R"(DIAGNOSTIC|{"event":5,"note":"itunes_search_blocked"})"}, 0, false},
        GateCase{"NoPrefix", {R"({"event":"itunes_search_blocked"})", R"(INFO|{"event":"itunes_search_blocked"})"}, 0,
            false},
        GateCase{"OtherEvent", {R"(DIAGNOSTIC|{"event":"cache_stats","about":"network_stats"})"}, 0, false},
        GateCase{
            "TrailingCarriageReturn", {QStringLiteral("DIAGNOSTIC|{\"event\":\"itunes_search_blocked\"}\r")}, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
