/*
 * Checks the records that surround a regroup run and the small rules for using them. Receipts and
 * the pending record are written to a temporary folder, compared as bytes and read back, with
 * damaged files tried as well. Other tests cover the decoding of the mutation script's answer, the
 * key and signature that identify an album, and the script's time limit. The test of pending
 * recovery works on the service's own path instead of a temporary one, so it clears that path
 * before and after.
 */
#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "MusicAutomation/AlbumRegroupService.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using namespace sorvi;

namespace {

using Service = AlbumRegroupService;

RegroupTrack makeTrack(const QString& pid, const QString& name)
{
    RegroupTrack track{pid, {}};
    for (const QString& property : regroupSnapshotProperties())
        track.fields.insert(property, QString());
    track.fields.insert(QStringLiteral("name"), name);
    track.fields.insert(QStringLiteral("compilation"), QStringLiteral("false"));
    return track;
}

// An unreadable file gives empty bytes, so a record that was never written shows up as a mismatch
// in the caller's comparison.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RegroupRecords, ReceiptsArePrunedAfterOneDay)
{
    // A fixed time makes the boundary exact: an age of 86400 seconds is pruned, 86399.9 is kept.
    const double now = 1'800'000'000;
    const Service::Receipts receipts{{"old", {"s", now - 86400, std::nullopt}}, {"young", {"s", now - 86399.9, true}},
        {"new", {"s", now, std::nullopt}}};
    const Service::Receipts kept = Service::pruneReceipts(receipts, now);
    EXPECT_EQ(kept.keys(), (QStringList{"new", "young"}));
}

TEST(RegroupRecords, ReceiptsRoundTripAndDamagedFilesReadAsNone)
{
    QTemporaryDir folder;
    // The "nested" folder does not exist yet, so writeReceipts() has to create it.
    const QString path = folder.filePath(QStringLiteral("nested/regroup_receipts.json"));
    // The pair covers both forms: an unset stillSplit is left out of the JSON, and a set one is
    // written. The fraction .25 is exact in binary, so the timestamp's text is predictable.
    const Service::Receipts receipts{{"L:A,B", {"sig", 1700000000.25, std::nullopt}}, {"L:C", {"sig2", 5, true}}};
    Service::writeReceipts(receipts, path);
    EXPECT_EQ(Service::readReceipts(path), receipts);
    EXPECT_EQ(fileBytes(path),
        QByteArray(
            R"({"L:A,B":{"signature":"sig","timestamp":1700000000.25},"L:C":{"signature":"sig2","timestamp":5,"stillSplit":true}})"));

    // Each sample breaks at a different depth: wrong root type, an entry that is no object, a
    // signature of the wrong type, no JSON at all, and an empty file. All must read as no
    // receipts, without an exception.
    for (const QByteArray& damaged : {QByteArray("[]"), QByteArray("{\"k\": 3}"),
             QByteArray("{\"k\": {\"signature\": 1}}"), QByteArray("not json"), QByteArray()}) {
        SCOPED_TRACE(damaged.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        // Closing flushes the bytes to disk; readReceipts() opens the path anew and could
        // otherwise see an empty file.
        file.close();
        EXPECT_TRUE(Service::readReceipts(path).isEmpty());
    }
    EXPECT_TRUE(Service::readReceipts(folder.filePath(QStringLiteral("missing.json"))).isEmpty());
}

TEST(RegroupRecords, PendingRecordIsWrittenInFieldOrderAndDurably)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a/b/regroup_pending.json"));
    // Quotes, a slash and Japanese text check that escaping and UTF-8 survive the round trip.
    const Service::Pending pending{1, QStringLiteral("LIB"), {makeTrack("P1", QStringLiteral("\"Blue\" / ブルー"))}};
    Service::writePending(pending, path);
    const QByteArray text = fileBytes(path);
    // The prefix pins the order of the leading fields; the decoding below checks the rest of the
    // content.
    EXPECT_TRUE(text.startsWith(R"({"version":1,"libraryID":"LIB","tracks":[{"pid":"P1","fields":{)"))
        << text.toStdString();
    DecodingError error;
    EXPECT_EQ(regroupjson::decodeText<Service::Pending>(text, &error), pending);

    // A file where the folder should be: the write fails and says so.
    QFile(folder.filePath(QStringLiteral("blocked"))).open(QIODevice::WriteOnly);
    EXPECT_THROW(
        Service::writePending(pending, folder.filePath(QStringLiteral("blocked/regroup_pending.json"))), DomainError);
}

TEST(RegroupRecords, MutationResultDecoding)
{
    struct Case
    {
        const char* json;
        std::optional<Service::MutationResult> result;
    };
    // A null error and an absent one decode alike. "restored" is required and must be a boolean,
    // and plain error text from a failed script gives no result instead of a default one.
    const QList<Case> cases{
        {R"({"restored":true,"error":null})", Service::MutationResult{true, std::nullopt, std::nullopt}},
        {R"({"restored":false})", Service::MutationResult{false, std::nullopt, std::nullopt}},
        {R"({"restored":true,"error":"Error: x\ny","gone":["P1"]})",
            Service::MutationResult{true, QStringLiteral("Error: x\ny"), QStringList{"P1"}}},
        {R"({"error":"no restored"})", std::nullopt},
        {R"({"restored":"yes"})", std::nullopt},
        {R"(execution error: Error: boom (-2700))", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(regroupjson::decodeText<Service::MutationResult>(QByteArray(c.json), nullptr), c.result);
    }
}

TEST(RegroupRecords, ReceiptKeyAndSignature)
{
    const QList<RegroupTrack> album{makeTrack("A1", "One"), makeTrack("A2", "Two")};
    EXPECT_EQ(Service::receiptKey(QStringLiteral("LIB"), album), QStringLiteral("LIB:A1,A2"));

    // The signature is base64 of sorted-key JSON, independent of insertion order.
    const QJsonDocument decoded = QJsonDocument::fromJson(QByteArray::fromBase64(Service::signature(album).toLatin1()));
    ASSERT_TRUE(decoded.isArray());
    EXPECT_EQ(decoded.array().at(0).toObject().value("pid").toString(), QStringLiteral("A1"));
    EXPECT_EQ(
        decoded.array().at(1).toObject().value("fields").toObject().value("name").toString(), QStringLiteral("Two"));

    // A single edited field and a missing track must each change the signature, or a receipt for
    // the old state would match the new one.
    QList<RegroupTrack> changed = album;
    changed[1].fields[QStringLiteral("year")] = QStringLiteral("2001");
    QList<RegroupTrack> fewer{album.first()};
    EXPECT_EQ(Service::signature(album), Service::signature(QList<RegroupTrack>(album)));
    EXPECT_NE(Service::signature(album), Service::signature(changed));
    EXPECT_NE(Service::signature(album), Service::signature(fewer));
}

TEST(RegroupRecords, AnyFileAtThePendingPathMeansRecoveryIsPending)
{
    // A record left from an earlier run would make the first check fail.
    QFile::remove(Service::pendingRecordURL());
    EXPECT_FALSE(Service::hasPendingRecovery());
    QFile file(Service::pendingRecordURL());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content is broken on purpose: the answer depends on the file being there, not on whether
    // it can be decoded.
    file.write("{damaged");
    file.close();
    EXPECT_TRUE(Service::hasPendingRecovery());
    QFile::remove(Service::pendingRecordURL());
}

TEST(RegroupRecords, MutationTimeLimit)
{
    // The values fit five seconds a track with a floor of 60: 3 tracks would give 15 and are
    // raised to 60, 12 reach 60 exactly, and 20 give 100.
    EXPECT_EQ(Service::mutationTimeLimitSeconds(3), 60);
    EXPECT_EQ(Service::mutationTimeLimitSeconds(12), 60);
    EXPECT_EQ(Service::mutationTimeLimitSeconds(20), 100);
}

} // namespace
