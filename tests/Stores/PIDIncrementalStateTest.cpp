/*
 * Tests loading and saving of the state that lists known and pending track IDs and keeps retry
 * records for them. Loading fills gaps: a pending ID becomes known and gets a retry record, and an
 * ID found only in the retry records joins both lists. Saving works the other way and drops what
 * the known IDs do not cover. Tests write files through the StoreTest helpers, load or save, and
 * compare; the expected build 118 is the running one.
 */
#include "Stores/PIDIncrementalState.h"

#include "Common/DomainError.h"
#include "StoreTestSupport.h"

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString fileName = QStringLiteral("pid_incremental_state_traditional.json");

// A complete retry record. One test removes the reason to show that a partial record is not
// accepted.
QJsonObject retry(const QString& reason)
{
    return {{QStringLiteral("attempt_count"), 2}, {QStringLiteral("next_retry_at"), QStringLiteral("t1")},
        {QStringLiteral("last_failure_at"), QStringLiteral("t0")}, {QStringLiteral("reason"), reason}};
}

QJsonArray ids(std::initializer_list<const char*> list)
{
    QJsonArray array;
    for (const char* id : list)
        array.append(QLatin1String(id));
    return array;
}

class PIDIncrementalStateTest : public StoreTest
{
protected:
    // An empty result means there is no usable state, whether the file is missing or was refused.
    std::optional<PIDIncrementalStatePayload> load() { return PIDIncrementalState::decodePayload(path(fileName)); }
};

TEST_F(PIDIncrementalStateTest, FileNameFollowsTheOperationMode)
{
    // Only the end of the path is compared, which leaves the folder in front of it open.
    EXPECT_TRUE(pidIncrementalStateFileURL(true).endsWith(u"/pid_incremental_state_enhanced.json"));
    EXPECT_TRUE(pidIncrementalStateFileURL(false).endsWith(u"/pid_incremental_state_traditional.json"));
}

TEST_F(PIDIncrementalStateTest, LoadingNormalisesAndMigrates)
{
    // Version 1: pending IDs without retry records get the migration record.
    writeJson(fileName, {{QStringLiteral("version"), 1}, {QStringLiteral("pending_pids"), ids({"A", "A", "B"})}});
    auto state = load();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, 2);
    // The repeated A is dropped and the order kept. The file has no known_pids, so that list is
    // filled from the pending one.
    EXPECT_EQ(state->pendingPIDs, (QStringList{"A", "B"}));
    EXPECT_EQ(state->knownPIDs, (QStringList{"A", "B"}));
    EXPECT_EQ(state->retryStates.value("A"), PIDIncrementalRetryState::migration());
    EXPECT_EQ(state->producerBuild, 118) << "a missing build reads as the running one";

    // Version 2: retry records of unlisted IDs make them pending and known.
    writeJson(fileName,
        {{QStringLiteral("version"), 2}, {QStringLiteral("producer_version"), QJsonValue::Null},
            {QStringLiteral("known_pids"), ids({"A", "B"})}, {QStringLiteral("pending_pids"), ids({"B"})},
            {QStringLiteral("retry_states"), QJsonObject{{QStringLiteral("C"), retry("own")}}}});
    state = load();
    ASSERT_TRUE(state);
    // An explicit null reads as empty text.
    EXPECT_EQ(state->producerVersion, QString());
    // C appears only in the retry records, yet it is appended to both lists.
    EXPECT_EQ(state->pendingPIDs, (QStringList{"B", "C"}));
    EXPECT_EQ(state->knownPIDs, (QStringList{"A", "B", "C"}));
    // B is pending without a record and gets the migration one, while C keeps the record it came
    // with.
    EXPECT_EQ(state->retryStates.value("B"), PIDIncrementalRetryState::migration());
    EXPECT_EQ(state->retryStates.value("C").reason, u"own");
    EXPECT_EQ(state->retryStates.value("C").attemptCount, 2);
}

TEST_F(PIDIncrementalStateTest, UnusableFilesLoadAsNoState)
{
    QJsonObject noReason = retry("x");
    noReason.remove(QStringLiteral("reason"));
    // In order: no version, an unsupported version, a retry record without its reason, a list
    // given as text, and a file from a newer build. One bad part makes the whole file unusable.
    const QJsonObject cases[] = {
        {{QStringLiteral("known_pids"), ids({"A"})}},
        {{QStringLiteral("version"), 3}},
        {{QStringLiteral("version"), 2},
            {QStringLiteral("retry_states"), QJsonObject{{QStringLiteral("A"), noReason}}}},
        {{QStringLiteral("version"), 2}, {QStringLiteral("known_pids"), QStringLiteral("A")}},
        newerBuildEnvelope({{QStringLiteral("version"), 2}}),
    };
    for (const QJsonObject& c : cases) {
        writeJson(fileName, c);
        EXPECT_FALSE(load()) << QJsonDocument(c).toJson().constData();
    }
    QFile::remove(path(fileName));
    EXPECT_FALSE(load());
}

TEST_F(PIDIncrementalStateTest, SaveKeepsOnlyKnownPendingIDsAndStampsTheBuild)
{
    PIDIncrementalStatePayload payload;
    payload.knownPIDs = {"A"};
    // B is pending but not known, and the retry record below belongs to C, which is in neither
    // list. Both have to vanish on saving.
    payload.pendingPIDs = {"B"};
    payload.retryStates.insert("C", PIDIncrementalRetryState{1, "n", "l", "r"});
    payload.lastObservedAt = QStringLiteral("  2026-03-01T12:00:00Z \n");
    PIDIncrementalState::save(payload, path(fileName));
    auto json = jsonOf(fileName);
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->value(QStringLiteral("pending_pids")).toArray().isEmpty());
    EXPECT_TRUE(json->value(QStringLiteral("retry_states")).toObject().isEmpty());
    EXPECT_EQ(json->value(QStringLiteral("last_observed_at")).toString(), u"2026-03-01T12:00:00Z");
    EXPECT_EQ(json->value(QStringLiteral("producer_build")).toInt(), 118);
    EXPECT_EQ(json->value(QStringLiteral("producer_version")).toString(), u"1.0.0+118");

    // Once B is known, the same payload keeps it pending. Its record is the migration one, since
    // the only record supplied was C's, and that is dropped again.
    payload.knownPIDs = {"A", "B"};
    PIDIncrementalState::save(payload, path(fileName));
    const auto state = load();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->pendingPIDs, QStringList{"B"});
    EXPECT_EQ(state->retryStates.value("B"), PIDIncrementalRetryState::migration());
    EXPECT_EQ(state->retryStates.size(), 1);
}

TEST_F(PIDIncrementalStateTest, SaveNeverReplacesANewerRunnersFile)
{
    writeJson(
        fileName, newerBuildEnvelope({{QStringLiteral("version"), 2}, {QStringLiteral("known_pids"), ids({"Z"})}}));
    const QByteArray before = bytesOf(fileName);
    PIDIncrementalStatePayload payload;
    payload.knownPIDs = {"A"};
    try {
        PIDIncrementalState::save(payload, path(fileName));
        // Reached only if save returns normally, which would otherwise let the test pass without a
        // refusal.
        ADD_FAILURE() << "save should refuse";
    } catch (const DomainError& error) {
        // The code tells this refusal apart from other domain errors.
        EXPECT_EQ(error.code(), PIDIncrementalState::NewerBuild);
    }
    // The refusal must come before anything is written, so the bytes are compared and not just the
    // parsed content.
    EXPECT_EQ(bytesOf(fileName), before);
}

TEST_F(PIDIncrementalStateTest, SaveKeepsAnUnusableFileAside)
{
    // Valid JSON with a supported version, but known_pids is a number where a list is needed.
    writeBytes(fileName, QByteArray("{\"version\": 2, \"known_pids\": 7}"));
    const QByteArray original = bytesOf(fileName);
    PIDIncrementalStatePayload payload;
    payload.knownPIDs = {"A"};
    PIDIncrementalState::save(payload, path(fileName));
    ASSERT_TRUE(load());
    const QStringList aside = keptAside(fileName);
    ASSERT_EQ(aside.size(), 1);
    // The kept copy has the exact old bytes, so nothing is lost when the new state takes its
    // place.
    EXPECT_EQ(bytesOf(aside.first()), original);

    // A usable file is simply replaced.
    PIDIncrementalState::save(payload, path(fileName));
    // The count stays at 1 because the second save found a file it could load.
    EXPECT_EQ(keptAside(fileName).size(), 1);
}

} // namespace
