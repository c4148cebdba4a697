/*
 * Exercises the write rollback journal against real files in a temporary folder. An append puts
 * new entries at the front of a main JSON file, normally limited to 2000 items, and adds lines to
 * an overflow file for the new entries, replaced predecessors and items pushed out. Readers
 * combine both files with restore intents to find the entry that stands for each track. The
 * fixture replaces sleeping and, on request, the main file writer, so retries and failed saves run
 * without waiting. Several tests run two stores over equal files and require identical bytes,
 * because remembered state must not change the outcome.
 */
#include "Stores/WriteRollbackJournalStore.h"
#include "JournalTestSupport.h"
#include "Stores/JournalFileLock.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/RestoreChain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvi;
using namespace std::chrono_literals;
using test::fileBytes;
using test::writeEntry;

namespace {

const QString HistoryRefusal = QStringLiteral("[History] Existing history could not be read; refusing to replace it.");
const QString DecodeFailure = QStringLiteral("[DamageRestore] Failed to decode write rollback journal after retrying.");
// A prefix: tests append the writer's error text to it before counting log lines.
const QString SaveFailure = QStringLiteral("[DamageRestore] Rollback journal save failed; existing records retained: ");

QStringList pids(const QList<WriteRollbackJournalEntry>& entries)
{
    QStringList result;
    for (const auto& e : entries)
        result.append(e.persistentID);
    return result;
}

// Writes the items in the given order without sorting, as another writer could leave them. The
// default build equals the fixture's running build; a higher one makes the file look newer.
QByteArray mainFileWith(const QList<WriteRollbackJournalEntry>& items, qint64 build = 121)
{
    WriteRollbackJournalPayload payload;
    payload.version = 2;
    payload.producerVersion = "1.4.0+" + QString::number(build);
    payload.producerBuild = build;
    payload.items = items;
    return QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact);
}

// Compact JSON escapes line feeds inside strings, so an entry stays on one line of the overflow
// file.
QByteArray line(const WriteRollbackJournalEntry& entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

class JournalStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = make();
    }

    // Without a writer the store saves in its own way. Stores made here share one folder, so a
    // second one stands for a restart or another process.
    std::unique_ptr<WriteRollbackJournalStore> make(
        std::function<bool(const QString&, const QByteArray&, QString*)> writer = {})
    {
        WriteRollbackJournalStore::Options options;
        // Records each delay instead of waiting, then lets a test change the files between two
        // tries.
        options.sleep = [this](std::chrono::milliseconds delay) {
            sleeps.push_back(delay);
            if (onSleep)
                onSleep();
        };
        options.writeMainFile = std::move(writer);
        return std::make_unique<WriteRollbackJournalStore>(dir.path(), options);
    }

    // Decodes the file itself rather than asking the store, so remembered state cannot hide a
    // wrong write. If decoding fails, the test is marked as failed and the list is empty.
    QList<WriteRollbackJournalEntry> mainItems() const
    {
        auto payload = WriteRollbackJournalPayload::fromJson(fileBytes(store->journalURL()));
        EXPECT_TRUE(payload.has_value());
        return payload ? payload->items : QList<WriteRollbackJournalEntry>();
    }

    // Keeps the order of the lines, so appended entries come last. Any line that cannot be decoded
    // fails the test; a test with damaged lines has to read the raw bytes.
    QList<WriteRollbackJournalEntry> overflowEntries() const
    {
        QList<WriteRollbackJournalEntry> entries;
        for (const QByteArray& text : fileBytes(store->overflowURL()).split('\n')) {
            // The final line feed leaves an empty piece after the split.
            if (text.isEmpty())
                continue;
            auto entry = WriteRollbackJournalEntry::fromJson(test::parseObject(text));
            EXPECT_TRUE(entry.has_value()) << text.constData();
            if (entry)
                entries.append(*entry);
        }
        return entries;
    }

    QTemporaryDir dir;
    test::ScopedInfoDictionary info{test::ScopedInfoDictionary::withVersion("1.4.0", "121")};
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> onSleep;
    // Declared last so that it is destroyed first: its sleep callback uses the members above, and
    // its files lie in dir.
    std::unique_ptr<WriteRollbackJournalStore> store;
};

// Entries with a blank persistent ID are dropped. When none are left the append succeeds without
// creating even the lock file.
TEST_F(JournalStore, NothingToJournalTouchesNoFile)
{
    EXPECT_TRUE(store->append({}));
    EXPECT_TRUE(store->append({writeEntry("  ", 1), writeEntry("\n", 2)}));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(JournalStore, FirstAppendCreatesTheMainFileTheOverflowAndTheLock)
{
    ASSERT_TRUE(store->append({writeEntry("A", 10), writeEntry("B", 20)}));

    const QJsonObject envelope = test::parseObject(fileBytes(store->journalURL()));
    EXPECT_EQ(envelope.value("version").toInt(), 2);
    EXPECT_EQ(envelope.value("producer_version").toString(), "1.4.0+121");
    EXPECT_EQ(envelope.value("producer_build").toInt(), 121);

    const auto items = mainItems();
    // Newest first: B has time 20 and A has 10.
    ASSERT_EQ(pids(items), QStringList({"B", "A"}));
    // With no operation ID passed in, the store makes one from the default action and a lowercase
    // UUID.
    static const QRegularExpression generated(
        "^manual_write:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    for (const auto& item : items) {
        EXPECT_EQ(item.state, QString("applied"));
        EXPECT_EQ(item.action, QString("manual_write"));
        ASSERT_TRUE(item.operationID);
        EXPECT_TRUE(generated.match(*item.operationID).hasMatch()) << item.operationID->toStdString();
        // Neither track has an earlier entry to link to.
        EXPECT_EQ(item.inputLineage, QString("new"));
    }
    // The ID belongs to the append, not to the entry, so both items carry the same one.
    EXPECT_EQ(items[0].operationID, items[1].operationID);
    EXPECT_EQ(overflowEntries(), QList<WriteRollbackJournalEntry>({items[0], items[1]}));

    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(store->lockURL()).constData(), &info), 0);
    // The mask leaves out the file type bits; only the owner may read and write the lock. It stays
    // empty because it serves for locking alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_TRUE(store->lockURL().endsWith("/write_rollback_journal.lock"));
}

TEST_F(JournalStore, NewEntriesComeFirstNewestFirstThenByPersistentID)
{
    ASSERT_TRUE(store->append({writeEntry("OLD", 1)}));
    ASSERT_TRUE(store->append(
        {writeEntry("X", 10), writeEntry("Y", 30), writeEntry("Z", 20), writeEntry("B", 20), writeEntry("A", 20)},
        QStringLiteral(" op "), QStringLiteral(" dirty_track_repair ")));
    const auto items = mainItems();
    // Y has time 30. Z, B and A tie at 20 and are ordered by ID, then X at 10 follows. OLD stays
    // behind the new entries.
    EXPECT_EQ(pids(items), QStringList({"Y", "A", "B", "Z", "X", "OLD"}));
    // The operation ID and the action are stored trimmed.
    EXPECT_EQ(items[0].operationID, QString("op"));
    EXPECT_EQ(items[0].action, QString("dirty_track_repair"));
}

TEST_F(JournalStore, RewritingATrackReplacesItsItemAndKeepsThePredecessorInTheOverflow)
{
    // A main item the overflow does not know yet (as an older runner left it).
    auto runnerItem = writeEntry("A", 5, "by runner");
    runnerItem.state = "applied";
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith({runnerItem, writeEntry("B", 4)})));

    auto second = writeEntry("A", 50, "second");
    // Starting from the state the earlier entry left is what makes the new one "continuous", and
    // its root then reaches back to the state before that earlier entry.
    second.before = runnerItem.after;
    ASSERT_TRUE(store->append({second}));
    auto items = mainItems();
    ASSERT_EQ(pids(items), QStringList({"A", "B"}));
    EXPECT_EQ(items[0].after.title, "A second");
    EXPECT_EQ(items[0].inputLineage, QString("continuous"));
    EXPECT_EQ(items[0].rootBefore, runnerItem.before);
    EXPECT_EQ(pids(overflowEntries()), QStringList({"A", "A"}));
    // The replaced item is written ahead of its successor, so the overflow reads in the order of
    // events. Without this line the main file's rewrite would lose it.
    EXPECT_EQ(overflowEntries().first(), test::asStored(runnerItem));

    // Now the overflow already ends with the predecessor: it is not repeated.
    auto third = writeEntry("A", 60, "third");
    ASSERT_TRUE(store->append({third}));
    const auto overflow = overflowEntries();
    // Three lines: the runner's entry, the second and the third. The second was already the last
    // line for this track.
    ASSERT_EQ(overflow.size(), 3);
    EXPECT_EQ(overflow[2].after.title, "A third");
    // The root is carried along the chain, so it still names the state before the first known
    // entry.
    EXPECT_EQ(overflow[2].rootBefore, runnerItem.before);
}

TEST_F(JournalStore, AppendBeyondTheLimitSpillsTheOldestItemsToTheOverflow)
{
    QList<WriteRollbackJournalEntry> old;
    // Falling times make the list newest first, as a stored main file is, and the padded numbers
    // keep the IDs in the same order.
    for (int i = 0; i < 1999; ++i)
        old.append(writeEntry(QStringLiteral("OLD%1").arg(i, 4, 10, QLatin1Char('0')), 10000 - i));
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith(old)));

    ASSERT_TRUE(store->append({writeEntry("N1", 20000), writeEntry("N2", 20001), writeEntry("N3", 20002)}));
    const auto items = mainItems();
    // 1999 old items and 3 new ones make 2002, so the last two, OLD1997 and OLD1998, move to the
    // overflow. The last item kept is old[1996].
    ASSERT_EQ(items.size(), 2000);
    EXPECT_EQ(pids(items.mid(0, 3)), QStringList({"N3", "N2", "N1"}));
    EXPECT_EQ(items[3], test::asStored(old[0]));
    EXPECT_EQ(items[1999], test::asStored(old[1996]));
    // The new entries are written first, then the items they pushed out.
    EXPECT_EQ(pids(overflowEntries()), QStringList({"N3", "N2", "N1", "OLD1997", "OLD1998"}));

    // Nothing was lost: every track is still found.
    EXPECT_EQ(store->latestEntriesByTrack().size(), 2002);
}

// A track already in a full main file moves to the front with its new
// entry: the other items keep their order and the oldest one spills, both
// for a file read whole and for one this store wrote (read item by item).
TEST_F(JournalStore, AnAppendToAFullMainFileMovesItsTrackToTheFront)
{
    QList<WriteRollbackJournalEntry> old;
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        old.append(writeEntry(QStringLiteral("OLD%1").arg(i, 4, 10, QLatin1Char('0')), 10000 - i));
        expected.append(old.last().persistentID);
    }
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith(old)));

    // One entry replaces an item and one is new, so the full list grows by one and a single item,
    // OLD1999, has to leave.
    ASSERT_TRUE(store->append({writeEntry("OLD0500", 20000), writeEntry("N1", 20001)}));
    expected.removeAt(500);
    // Without OLD0500 there are 1999 old names; two new ones in front leave room for 1998 of them.
    expected = QStringList{"N1", "OLD0500"} + expected.first(1998);
    auto items = mainItems();
    EXPECT_EQ(pids(items), expected);
    ASSERT_EQ(items.size(), 2000);
    // Two entries in front shift the old items by two up to the gap, and by one after it: old[499]
    // is at 501 and old[501] at 502.
    EXPECT_EQ(items[501], test::asStored(old[499]));
    EXPECT_EQ(items[502], test::asStored(old[501]));
    EXPECT_EQ(items[1999], test::asStored(old[1998]));
    // The predecessor of OLD0500 comes first, then the new entries, newest first, and last the
    // item pushed out.
    EXPECT_EQ(pids(overflowEntries()), QStringList({"OLD0500", "N1", "OLD0500", "OLD1999"}));
    EXPECT_EQ(overflowEntries().first(), test::asStored(old[500]));
    // The store's own view of its new file is what the file holds.
    EXPECT_EQ(store->loadPayload().items, items);

    // A new store reads the file it wrote item by item.
    store = make();
    // This track is already in the main file, so the count stays at 2000 and nothing is pushed
    // out.
    ASSERT_TRUE(store->append({writeEntry("OLD1000", 30000)}));
    expected.removeAll(QStringLiteral("OLD1000"));
    expected = QStringList{"OLD1000"} + expected;
    EXPECT_EQ(pids(mainItems()), expected);
    EXPECT_EQ(store->loadPayload().items, mainItems());
    EXPECT_EQ(mainItems()[1], items[0]);
    EXPECT_EQ(mainItems()[1999], items[1999]);
    // 2000 old tracks and N1; OLD1999 is known from the overflow alone.
    EXPECT_EQ(store->latestEntriesByTrack().size(), 2001);
}

// A store that reads a main file only to append to it keeps its items as
// bytes until a reader asks for them. Its appends, their fallback saves and
// what its readers then see must be those of a store that decoded every item
// first.
TEST_F(JournalStore, AppendsToAFileReadForThemAloneWriteAndReadAsWithEveryItemDecoded)
{
    QList<WriteRollbackJournalEntry> old;
    for (int i = 0; i < WriteRollbackJournalStore::MaxMainJournalEntries; ++i) {
        auto entry = writeEntry(QStringLiteral("OLD%1").arg(i, 4, 10, QLatin1Char('0')), 10000 - i);
        // OLD0100 and OLD0107 fall into the same transaction, since 100 and 107 both leave 2 when
        // divided by 7. The appends below rely on that.
        entry.transactionID = QStringLiteral("TX%1").arg(i % 7);
        old.append(entry);
    }
    struct Result
    {
        QByteArray main;
        QByteArray overflow;
        QList<WriteRollbackJournalEntry> read;
    };
    // Runs the same appends in a folder of its own and returns the resulting bytes. The one
    // intended difference is whether all items were decoded beforehand. Operation IDs are passed
    // in, because generated ones would differ between runs.
    auto run = [&](bool decodedFirst, bool firstWriteFails) {
        QTemporaryDir folder;
        EXPECT_TRUE(writeFileAtomically(
            folder.path() + "/" + QFileInfo(store->journalURL()).fileName(), mainFileWith(old, 121)));
        // Written by this build, so that the next store may read it item by item.
        EXPECT_TRUE(WriteRollbackJournalStore(folder.path())
                        .append({writeEntry("N0", 20000)}, QStringLiteral("op-0"), QStringLiteral("gui_run_apply")));
        int calls = 0;
        WriteRollbackJournalStore::Options options;
        options.writeMainFile = [&calls, firstWriteFails](const QString& path, const QByteArray& data, QString* error) {
            // The count rises on each call, so just the first write fails and the fallback save
            // that follows goes through.
            if (++calls == 1 && firstWriteFails) {
                *error = QStringLiteral("interrupted");
                return false;
            }
            return writeFileAtomically(path, data, error);
        };
        WriteRollbackJournalStore journal(folder.path(), options);
        if (decodedFirst) {
            // Asking for the payload forces every item to be decoded before the first append.
            EXPECT_EQ(journal.loadPayload().items.size(), WriteRollbackJournalStore::MaxMainJournalEntries);
        }
        // A new track, a main item moved to the front, that track again
        // (its predecessor one the store wrote itself), and another item of
        // the moved one's transaction.
        const QString action = QStringLiteral("gui_run_apply");
        EXPECT_TRUE(journal.append({writeEntry("A", 20001)}, QStringLiteral("op-1"), action));
        EXPECT_TRUE(journal.append({writeEntry("OLD0100", 20002)}, QStringLiteral("op-2"), action));
        EXPECT_TRUE(journal.append({writeEntry("OLD0100", 20003, "again")}, QStringLiteral("op-3"), action));
        EXPECT_TRUE(
            journal.append({writeEntry("OLD0107", 20004), writeEntry("N1", 20004)}, QStringLiteral("op-4"), action));
        Result result{fileBytes(journal.journalURL()), fileBytes(journal.overflowURL()), journal.loadPayload().items};
        // A reader that comes after sees what a new store reads.
        EXPECT_TRUE(result.read == WriteRollbackJournalStore(folder.path()).loadPayload().items);
        return result;
    };
    // The second round sends the first append through its fallback save, which must also give
    // equal bytes from both stores.
    for (bool firstWriteFails : {false, true}) {
        SCOPED_TRACE(firstWriteFails ? "the first write fails" : "every write succeeds");
        const Result decoded = run(true, firstWriteFails);
        const Result keys = run(false, firstWriteFails);
        // (Compared as truths: a difference would print megabytes.)
        EXPECT_TRUE(keys.main == decoded.main);
        EXPECT_TRUE(keys.overflow == decoded.overflow);
        EXPECT_TRUE(keys.read == decoded.read);
        // The slice of four below needs at least four items.
        ASSERT_GE(keys.read.size(), 4);
        // N1 and OLD0107 share a time, so the ID decides between them.
        EXPECT_EQ(pids(keys.read.first(4)), QStringList({"N1", "OLD0107", "OLD0100", "A"}));
        // OLD0100 was written twice; the main file must hold the later entry.
        EXPECT_EQ(keys.read[2].after, writeEntry("OLD0100", 20003, "again").after);
        EXPECT_EQ(keys.read.size(), WriteRollbackJournalStore::MaxMainJournalEntries);
    }
}

TEST_F(JournalStore, DamagedOverflowLinesAreSkippedAndTheNextLineStartsOnItsOwn)
{
    const auto a = writeEntry("A", 1);
    const auto b = writeEntry("B", 2);
    QByteArray overflow = line(a) + "this is not json\n" + line(b);
    // Without a final line feed, the next append would continue this line and both entries would
    // be lost to readers.
    overflow += R"({"pid":"C","before":{"title":"half)"; // cut off mid-write
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), overflow));

    auto latest = store->latestEntriesByTrack();
    EXPECT_EQ(QSet<QString>(latest.keyBegin(), latest.keyEnd()), QSet<QString>({"A", "B"}));

    // The store has to start a new line first. The cut-off text stays as it is and does not hide
    // the entry after it.
    ASSERT_TRUE(store->append({writeEntry("D", 3)}));
    const QList<QByteArray> lines = fileBytes(store->overflowURL()).split('\n');
    ASSERT_EQ(lines.size(), 6); // a, junk, b, half, d, "" after the final feed
    EXPECT_TRUE(lines[3].endsWith("half"));
    EXPECT_EQ(test::parseObject(lines[4]).value("pid").toString(), "D");
    latest = store->latestEntriesByTrack();
    EXPECT_EQ(QSet<QString>(latest.keyBegin(), latest.keyEnd()), QSet<QString>({"A", "B", "D"}));
}

TEST_F(JournalStore, UndecodableMainFileBlocksAppendsUntilItIsGone)
{
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("KEPT", 1))));
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), "{not json"));
    const QByteArray mainBefore = fileBytes(store->journalURL());
    const QByteArray overflowBefore = fileBytes(store->overflowURL());

    test::LogWatch log;
    // Replacing a main file whose items could not be read would destroy them, so the append is
    // refused before either file is touched.
    EXPECT_FALSE(store->append({writeEntry("NEW", 2)}));
    EXPECT_EQ(log.count(DecodeFailure), 1);
    EXPECT_EQ(log.count(HistoryRefusal), 1);
    // Three doubling waits give another writer time to finish before the store gives up.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>({50ms, 100ms, 200ms}));
    EXPECT_EQ(fileBytes(store->journalURL()), mainBefore);
    EXPECT_EQ(fileBytes(store->overflowURL()), overflowBefore);
    // Reads still see the overflow.
    EXPECT_TRUE(store->latestEntriesByTrack().contains("KEPT"));

    ASSERT_TRUE(QFile::remove(store->journalURL()));
    // The same store succeeds as soon as the file is gone, so the earlier failure is not
    // remembered.
    EXPECT_TRUE(store->append({writeEntry("NEW", 2)}));
    EXPECT_EQ(pids(mainItems()), QStringList({"NEW"}));
}

TEST_F(JournalStore, LenientlyReadableMainFileIsUsed)
{
    // There is no version or build stamp, the time is a string and the state is padded. Such a
    // file is read, not refused, and the append keeps its item in normal form.
    ASSERT_TRUE(writeFileAtomically(
        store->journalURL(), R"({"items":[{"pid":"A","ts":"7","before":{"title":"x"},"state":" applied "}]})"));
    EXPECT_TRUE(store->append({writeEntry("B", 8)}));
    const auto items = mainItems();
    ASSERT_EQ(pids(items), QStringList({"B", "A"}));
    EXPECT_EQ(items[1].timestamp, 7);
    EXPECT_EQ(items[1].state, QString("applied"));
}

TEST_F(JournalStore, NewerBuildsMainFileIsNeverReplaced)
{
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("OVER", 1))));
    // Build 500 is above the running 121. The content decodes, but this build must not rewrite
    // what a newer one may have stored.
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith({writeEntry("MAIN", 2)}, 500)));
    const QByteArray before = fileBytes(store->journalURL());

    test::LogWatch log;
    EXPECT_FALSE(store->append({writeEntry("NEW", 3)}));
    EXPECT_EQ(log.count(HistoryRefusal), 1);
    // The refusal has to come from the build stamp, not from a failed decode.
    EXPECT_EQ(log.count(DecodeFailure), 0);
    EXPECT_EQ(fileBytes(store->journalURL()), before);
    const auto latest = store->latestEntriesByTrack();
    EXPECT_TRUE(latest.contains("OVER"));
    // Entries of the newer file are not used for reading either; the overflow alone answers.
    EXPECT_FALSE(latest.contains("MAIN"));
}

TEST_F(JournalStore, MissingMainFileIsAnEmptyJournalWithoutWaiting)
{
    EXPECT_TRUE(store->loadPayload().items.isEmpty());
    EXPECT_FALSE(store->lastLoadFailed());
    // A missing file is a normal start, so there is nothing to retry.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(JournalStore, UnreadableMainFileThatDisappearsIsNoFailure)
{
    // A folder in its place exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(store->journalURL()));
    const auto still = store->loadPayload();
    EXPECT_TRUE(still.items.isEmpty());
    // The returned list is empty either way; only this flag tells a failed read from an empty
    // journal.
    EXPECT_TRUE(store->lastLoadFailed());

    sleeps.clear();
    // Removes the folder during the first wait, as another process might.
    onSleep = [this] { QDir(store->journalURL()).removeRecursively(); };
    const auto gone = store->loadPayload();
    EXPECT_TRUE(gone.items.isEmpty());
    EXPECT_FALSE(store->lastLoadFailed());
    // The next try finds no file, takes the journal as empty and does not wait again.
    EXPECT_EQ(sleeps.size(), 1u);
}

// A main "file" that never ends or is absurdly large is never history: it is
// kept aside unread, logged, and the journal goes on without it.
TEST_F(JournalStore, MainFileThatIsNotARegularFileOrTooLargeIsKeptAsideUnread)
{
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("KEPT", 1))));
    const QString path = store->journalURL();
    // Three things that are no usable history: a link to an endless device, a pipe without a
    // writer, whose reading would block, and a file one byte over the limit. Resizing sets that
    // length without writing the data.
    const std::function<bool()> makers[] = {
        [&] { return QFile::link(QStringLiteral("/dev/zero"), path); },
        [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
        [&] {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.resize(WriteRollbackJournalStore::MainFileReadLimit + 1);
        },
    };
    for (size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(makers[i]());
        test::LogWatch log;
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(store->append({writeEntry("NEW", double(10 + i))}));
        EXPECT_LT(timer.elapsed(), 5000);
        // isFile follows links, so the link has to be ruled out separately.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_EQ(pids(mainItems()), QStringList({"NEW"}));
        EXPECT_TRUE(store->latestEntriesByTrack().contains("KEPT"));
        EXPECT_TRUE(log.text().contains(QStringLiteral("kept aside as write_rollback_journal.json.unreadable-")))
            << log.text().toStdString();
        // Clears the place for the next round; a link or a pipe cannot be created over an existing
        // file.
        ASSERT_TRUE(QFile::remove(path));
    }
    // QDir lists pipes and devices only when System is given. One kept file for each round means
    // that none replaced another.
    EXPECT_EQ(QDir(dir.path())
                  .entryList({QStringLiteral("write_rollback_journal.json.unreadable-*")},
                      QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
        3);
}

TEST_F(JournalStore, OpeningRemovesWhatInterruptedWritesLeftBehind)
{
    store->loadPayload(); // the fixture's own opening is done
    const auto put = [this](const QString& name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("{\"items\":[") > 0;
    };
    // Both are the name of a journal file followed by a dot and six characters; neither a longer
    // ending nor ".bak" may match.
    const QStringList leftovers{"write_rollback_journal.json.Ab12Cd", "write_rollback_journal_overflow.jsonl.Zz99Yy"};
    // The runner's own temporary and other names are not ours to remove.
    const QStringList others{"write_rollback_journal.json.runner.tmp", "write_rollback_journal.json.bak"};
    for (const QString& name : leftovers + others)
        ASSERT_TRUE(put(name));
    const auto present = [this](const QString& name) { return QFileInfo::exists(dir.filePath(name)); };

    // Another process is writing: nothing may go.
    {
        // While the lock is held, a temporary file may belong to a write still going on, so an
        // opening store must leave it. The lock is released at the end of this block.
        JournalFileLock held(store->lockURL());
        ASSERT_EQ(held.acquire(5000ms, 1ms), JournalFileLock::Result::Locked);
        auto busy = make();
        busy->loadPayload(); // after the opening's work on its queue
        for (const QString& name : leftovers + others)
            EXPECT_TRUE(present(name)) << name.toStdString();
    }
    test::LogWatch log;
    auto reopened = make();
    reopened->loadPayload();
    for (const QString& name : leftovers)
        EXPECT_FALSE(present(name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(present(name)) << name.toStdString();
    EXPECT_EQ(
        log.count(QStringLiteral("[History] Removed write_rollback_journal.json.Ab12Cd left by an interrupted write.")),
        1);
}

TEST_F(JournalStore, FailedMainWriteKeepsTheNewEntriesInTheOverflow)
{
    int calls = 0;
    store = make([&calls](const QString&, const QByteArray&, QString* error) {
        ++calls;
        *error = QStringLiteral("disk full");
        return false;
    });
    // The first append fails too, and its entry A has to outlast the second failure.
    ASSERT_TRUE(store->append({writeEntry("A", 1)}) == false);
    const QByteArray mainBefore = QByteArray(); // never written
    test::LogWatch log;
    EXPECT_FALSE(store->append({writeEntry("B", 2), writeEntry("C", 3)}));
    // The log watch starts after the first append, so these are the two tries of the second one.
    EXPECT_EQ(log.count(SaveFailure + "disk full"), 2);
    // Each append tries the main file twice, a normal save and a fallback, so two appends make
    // four calls.
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(QFileInfo::exists(store->journalURL()));
    EXPECT_EQ(fileBytes(store->journalURL()), mainBefore);

    const auto latest = store->latestEntriesByTrack();
    // The main file never existed; all three entries come from the overflow, which is kept
    // although append reported failure.
    EXPECT_EQ(QSet<QString>(latest.keyBegin(), latest.keyEnd()), QSet<QString>({"A", "B", "C"}));
}

// The normal save would push the oldest item out to keep 2000. When it fails, the fallback writes
// all 2001 items and leaves none out, and the append counts as successful.
TEST_F(JournalStore, FallbackSaveKeepsTheWholeListWhenOnlyTheFirstWriteFails)
{
    QList<WriteRollbackJournalEntry> old;
    for (int i = 0; i < 2000; ++i)
        old.append(writeEntry(QStringLiteral("OLD%1").arg(i), 5000 - i));
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith(old)));
    int calls = 0;
    store = make([&calls](const QString& path, const QByteArray& data, QString* error) {
        // Only the first call fails; the fallback then really writes the file.
        if (++calls == 1) {
            *error = QStringLiteral("interrupted");
            return false;
        }
        return writeFileAtomically(path, data, error);
    });
    test::LogWatch log;
    EXPECT_TRUE(store->append({writeEntry("NEW", 9000)}));
    EXPECT_EQ(log.count(SaveFailure + "interrupted"), 1);
    QStringList expected{"NEW"};
    expected.append(pids(old));
    EXPECT_EQ(pids(mainItems()), expected);
    EXPECT_EQ(mainItems().last(), test::asStored(old.last()));
}

TEST_F(JournalStore, FastReadsMatchTheRuleOverTheWholeHistory)
{
    // Overflow with a reverted transaction, main items, and restore intents.
    auto a1 = writeEntry("A", 1, "one");
    auto a2 = writeEntry("A", 2, "two");
    a2.transactionID = "TA";
    // Rolling back TA undoes a2 as well, so the entry that stands for A is a1, from before that
    // transaction.
    auto a3 = writeEntry("A", 3, "rolled");
    a3.transactionID = "TA";
    a3.state = "rolled_back";
    auto b1 = writeEntry("B", 5, "over");
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(a1) + line(a2) + line(b1) + line(a3)));
    // Older than B's overflow entry, 4 against 5, so being in the main file does not make it win.
    auto b2 = writeEntry("B", 4, "older main");
    auto c1 = writeEntry("C", 7, "main");
    c1.rootTransactionID = "RC";
    c1.rootBefore = test::snapshot("C root");
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith({c1, b2})));
    QDir().mkpath(store->restoreIntentsFolder());
    ASSERT_TRUE(writeFileAtomically(store->restoreIntentsFolder() + "/x-0.json",
        R"({"version":2,"items":[{"pid":"C","ts":9,"before":{"title":"C new"},"transaction_id":"TX","state":"prepared"}]})"));

    const auto all = store->loadAllEntries();
    // One intent, two main items and four overflow lines.
    ASSERT_EQ(all.size(), 7);
    EXPECT_EQ(all.first().persistentID, "C"); // intents first, tied to the chain
    // The intent names no root of its own; it takes both root values from C's main item.
    EXPECT_EQ(all.first().rootTransactionID, QString("RC"));
    EXPECT_EQ(all.first().rootBefore, c1.rootBefore);

    const auto latest = store->latestEntriesByTrack();
    // The lookup has its own quicker way to the answer, which must equal the plain rule applied to
    // all entries.
    EXPECT_EQ(latest, latestEffectiveEntries(all));
    // The effect of the rolled back transaction: neither "two" nor "rolled" stands.
    EXPECT_EQ(latest.value("A").after.title, "A one");
    EXPECT_EQ(latest.value("B").after.title, "B over");
    EXPECT_EQ(latest.value("C").state, QString("prepared"));
}

TEST_F(JournalStore, NoticesAnOverflowFileThatWasReplacedOrGrew)
{
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("A", 1)) + line(writeEntry("B", 2))));
    EXPECT_EQ(store->latestEntriesByTrack().size(), 2);

    // Grown by another writer.
    QFile grow(store->overflowURL());
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write(line(writeEntry("C", 3)));
    grow.close();
    EXPECT_EQ(store->latestEntriesByTrack().size(), 3);

    // Replaced in place by different content of greater length.
    QFile rewrite(store->overflowURL());
    // Same file, now longer than at the last read, so by size alone it looks like growth. Reading
    // just the added part would keep A, B and C.
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rewrite.write(line(writeEntry("X", 1, "a much longer suffix for this title")) + line(writeEntry("Y", 2))
        + line(writeEntry("Z", 3)) + line(writeEntry("W", 4)));
    rewrite.close();
    const auto latest = store->latestEntriesByTrack();
    EXPECT_EQ(QSet<QString>(latest.keyBegin(), latest.keyEnd()), QSet<QString>({"X", "Y", "Z", "W"}));

    ASSERT_TRUE(QFile::remove(store->overflowURL()));
    // With the file gone, the entries remembered from it must go as well.
    EXPECT_TRUE(store->latestEntriesByTrack().isEmpty());
}

// Reads are remembered between calls; every way another process (the runner
// child, the Music write scripts) can change the files between two reads
// must show in the next one.
TEST_F(JournalStore, RepeatedReadsSeeWhatOtherWritersChanged)
{
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("A", 1, "one", QStringLiteral("opA")))));
    ASSERT_TRUE(
        writeFileAtomically(store->journalURL(), mainFileWith({writeEntry("B", 2, "two", QStringLiteral("opB"))})));
    ASSERT_EQ(store->latestEntriesByTrack().size(), 2);
    // Only the entries of the latest operation are returned, here opB with time 2.
    ASSERT_EQ(pids(store->lastWriteEntries()), QStringList({"B"}));

    // Another writer appends to the overflow and replaces the main file.
    QFile grow(store->overflowURL());
    ASSERT_TRUE(grow.open(QIODevice::Append));
    // Shares its operation with C in the main file, so the last write now spans both files.
    grow.write(line(writeEntry("A", 5, "five", QStringLiteral("opC"))));
    grow.close();
    ASSERT_TRUE(writeFileAtomically(store->journalURL(),
        mainFileWith(
            {writeEntry("C", 6, "six", QStringLiteral("opC")), writeEntry("B", 2, "two", QStringLiteral("opB"))})));
    auto latest = store->latestEntriesByTrack();
    EXPECT_EQ(latest.value("A").after.title, "A five");
    EXPECT_EQ(latest.value("C").after.title, "C six");
    // Both entries belong to opC and are listed newest first: C at 6, A at 5.
    EXPECT_EQ(pids(store->lastWriteEntries()), QStringList({"C", "A"}));

    // A restore intent appears, then goes away again.
    QDir().mkpath(store->restoreIntentsFolder());
    const QString intent = store->restoreIntentsFolder() + "/u-0.json";
    ASSERT_TRUE(writeFileAtomically(intent,
        R"({"version":2,"items":[{"pid":"C","ts":9,"before":{"title":"C six"},"after":{"title":"C nine"},"state":"applied","operation_id":"opD"}]})"));
    EXPECT_EQ(store->latestEntriesByTrack().value("C").after.title, "C nine");
    // The intent has the latest time, 9, and an operation of its own, so that operation alone is
    // the last write.
    EXPECT_EQ(pids(store->lastWriteEntries()), QStringList({"C"}));
    ASSERT_TRUE(QFile::remove(intent));
    // The answer falls back to the main file's entry; nothing of the removed intent may stay
    // remembered.
    EXPECT_EQ(store->latestEntriesByTrack().value("C").after.title, "C six");

    // An append through the store is seen by the next read of the same store.
    ASSERT_TRUE(store->append({writeEntry("D", 10)}, QStringLiteral("opE")));
    EXPECT_EQ(store->latestEntriesByTrack().value("D").after.title, "D new");
    EXPECT_EQ(pids(store->lastWriteEntries()), QStringList({"D"}));
}

// Files replaced by content of the very same size and modification time:
// the main file is compared by content, an overflow rewritten in place is
// noticed by its changed modification time even when its tail is the same.
TEST_F(JournalStore, SameSizedReplacementsAreNoticed)
{
    // The file must be open for its time to be set, and ReadWrite opens it without truncating.
    auto setModified = [](const QString& path, const QDateTime& time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);

    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith({writeEntry("M", 1, "aaa")})));
    setModified(store->journalURL(), stamp);
    ASSERT_EQ(store->latestEntriesByTrack().value("M").after.title, "M aaa");
    // "bbb" is as long as "aaa" and the old time is put back, so size and time show no change;
    // only the content does.
    ASSERT_TRUE(writeFileAtomically(store->journalURL(), mainFileWith({writeEntry("M", 1, "bbb")})));
    setModified(store->journalURL(), stamp);
    EXPECT_EQ(store->latestEntriesByTrack().value("M").after.title, "M bbb");

    const QByteArray last = line(writeEntry("Z", 9));
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(writeEntry("P", 1, "aaa")) + last));
    setModified(store->overflowURL(), stamp);
    ASSERT_EQ(store->latestEntriesByTrack().value("P").after.title, "P aaa");
    {
        // ReadWrite without truncation writes over the first line. Q's line is as long as P's, so
        // the line of Z after it stays intact. The block closes the file before its time is set
        // below.
        QFile rewrite(store->overflowURL());
        ASSERT_TRUE(rewrite.open(QIODevice::ReadWrite));
        rewrite.write(line(writeEntry("Q", 1, "aaa")));
    }
    setModified(store->overflowURL(), stamp.addSecs(1));
    const auto latest = store->latestEntriesByTrack();
    // P must go even though the size and the last line are the same as before; the time one second
    // later gives the change away.
    EXPECT_FALSE(latest.contains("P"));
    EXPECT_EQ(latest.value("Q").after.title, "Q aaa");
    EXPECT_TRUE(latest.contains("Z"));
}

// Appends join the items' saved compact JSON instead of encoding the whole
// list again; the file must stay exactly what encoding the whole payload
// gives, whoever wrote the items before.
TEST_F(JournalStore, MainFileIsWhatEncodingTheWholePayloadGives)
{
    // Captured sets of one name: their order in the file cannot differ.
    auto entry = [](const QString& pid, double ts, const QString& suffix) {
        auto e = writeEntry(pid, ts, suffix);
        e.before.capturedFields = QSet<QString>{QStringLiteral("title")};
        e.after.capturedFields = QSet<QString>{QStringLiteral("title")};
        // Non-ASCII text, quotes and a line feed make the encoder escape, so joined items would
        // show any difference.
        e.after.comment = QStringLiteral("注釈 \"quoted\"\n");
        return e;
    };
    // As another writer left it: spaced out, members in its own order.
    ASSERT_TRUE(writeFileAtomically(store->journalURL(),
        R"({ "version": 2, "items": [ {"ts": 5, "pid": "OLD", "before": {"title": "x", "captured_fields": []}} ] })"));
    // Decodes the file and encodes it again as a whole; the bytes must match. A failed ASSERT
    // leaves only this lambda, so the step is named in each message.
    auto check = [this](const char* step) {
        const QByteArray bytes = fileBytes(store->journalURL());
        auto payload = WriteRollbackJournalPayload::fromJson(bytes);
        ASSERT_TRUE(payload.has_value()) << step;
        EXPECT_EQ(bytes, QJsonDocument(payload->toJson()).toJson(QJsonDocument::Compact)) << step;
    };
    ASSERT_TRUE(store->append({entry("A", 10, "one"), entry("B", 11, "one")}));
    check("first append");
    ASSERT_TRUE(store->append({entry("A", 20, "two")}));
    check("a track rewritten");
    // Writes while the first store still remembers the items from its own last append.
    auto fresh = make();
    ASSERT_TRUE(fresh->append({entry("C", 30, "one")}));
    check("another store of the same files");
    // This store has to notice C before it joins the saved items; otherwise its write would drop
    // it.
    ASSERT_TRUE(store->append({entry("D", 40, "one")}));
    check("the first store after the other wrote");
    // A was rewritten at time 20, which put it ahead of B; the item of the foreign file stays
    // last.
    EXPECT_EQ(pids(mainItems()), QStringList({"D", "C", "A", "B", "OLD"}));
}

// A process's first append works the history out for the tracks it writes
// alone; it must decide as an append that has the whole history's standing
// at hand: links, transactions that decide a track, and spilled items the
// overflow already ends with.
// Another track's later revert undoes a whole transaction: a track's entry
// in it no longer stands, and the first append of a process links to the
// entry before it, as one that worked out the whole history does.
TEST_F(JournalStore, FirstAppendSeesATransactionRevertedByAnotherTrack)
{
    auto a0 = writeEntry("A", 1, "zero");
    // A state of its own makes it visible which entry the new one is linked to.
    a0.before = test::snapshot(QStringLiteral("A before everything"));
    auto a1 = writeEntry("A", 2, "one");
    a1.transactionID = QStringLiteral("TR");
    auto b1 = writeEntry("B", 3, "undone");
    b1.transactionID = QStringLiteral("TR");
    // This revert of B undoes a1 too, since both belong to TR.
    b1.state = QStringLiteral("rolled_back");
    ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(a0) + line(a1) + line(b1)));
    for (bool sameStore : {false, true}) {
        SCOPED_TRACE(sameStore ? "a store that appended before" : "a new store");
        store = make();
        if (sameStore) {
            // Gives the store a history already worked out, so the next append takes its other
            // path.
            ASSERT_TRUE(store->append({writeEntry("X", 5)}));
        }
        ASSERT_TRUE(store->append({writeEntry("A", 10, "new")}));
        const auto items = mainItems();
        ASSERT_FALSE(items.isEmpty());
        EXPECT_EQ(items.first().persistentID, "A");
        // The chain starts at a0, because a1 no longer stands.
        EXPECT_EQ(items.first().rootBefore, a0.before);
        // Both files go back to their starting state, so the second round sees the same history.
        ASSERT_TRUE(QFile::remove(store->journalURL()));
        ASSERT_TRUE(writeFileAtomically(store->overflowURL(), line(a0) + line(a1) + line(b1)));
    }
}

TEST_F(JournalStore, FirstAppendDecidesAsWithTheWholeHistoryWorkedOut)
{
    // Works on a copy, so the entry passed in keeps its own transaction and state.
    auto inTransaction = [](WriteRollbackJournalEntry entry, const char* transaction, const char* state = nullptr) {
        entry.transactionID = QString::fromLatin1(transaction);
        if (state)
            entry.state = QString::fromLatin1(state);
        return entry;
    };
    const auto a1 = inTransaction(writeEntry("A", 1, "one"), "TA");
    // TA also covers B and, through M, the main file. No entry of it was rolled back, so it
    // stands, unlike TC.
    const auto b1 = inTransaction(writeEntry("B", 2, "one"), "TA");
    const auto b2 = inTransaction(writeEntry("B", 3, "two"), "TB");
    const auto c1 = inTransaction(writeEntry("C", 4, "one"), "TC");
    const auto c2 = inTransaction(writeEntry("C", 5, "undone"), "TC", "rolled_back");
    const auto z1 = writeEntry("Z", 6, "last");
    // M, 1998 filler items and Z make exactly 2000, so any new track pushes an item out.
    QList<WriteRollbackJournalEntry> main{inTransaction(writeEntry("M", 300, "main"), "TA")};
    for (int i = 0; i < WriteRollbackJournalStore::MaxMainJournalEntries - 2; ++i)
        main.append(writeEntry(QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), 200 - i * 0.01));
    // Z is both the last main item and the last overflow line, so pushing it out must not write it
    // again.
    main.append(test::asStored(z1));
    const QByteArray overflow = line(a1) + line(b1) + line(b2) + line(c1) + line(c2) + line(test::asStored(z1));

    const QList<WriteRollbackJournalEntry> appended{writeEntry("A", 400, "two"), writeEntry("C", 401, "two")};
    // An earlier append to another track, by the same store (which then
    // keeps the whole index) or by an earlier process.
    auto results = [&](bool sameStore) {
        // Builds equal files for each run and appends with given operation IDs, so the bytes can
        // be compared directly.
        QTemporaryDir folder;
        EXPECT_TRUE(writeFileAtomically(folder.path() + "/" + QFileInfo(store->overflowURL()).fileName(), overflow));
        EXPECT_TRUE(writeFileAtomically(
            folder.path() + "/" + QFileInfo(store->journalURL()).fileName(), mainFileWith(main, 121)));
        auto journal = std::make_unique<WriteRollbackJournalStore>(folder.path());
        EXPECT_TRUE(journal->append({writeEntry("X", 350)}, QStringLiteral("op-0"), QStringLiteral("gui_run_apply")));
        if (!sameStore)
            journal = std::make_unique<WriteRollbackJournalStore>(folder.path());
        EXPECT_TRUE(journal->append(appended, QStringLiteral("op-1"), QStringLiteral("gui_run_apply")));
        return std::pair{fileBytes(journal->journalURL()), fileBytes(journal->overflowURL())};
    };
    const auto first = results(false);
    const auto indexed = results(true);
    EXPECT_EQ(first.first, indexed.first);
    EXPECT_EQ(first.second, indexed.second);

    // The new lines: X (Z, which it pushed out, the overflow already ends
    // with), then the two entries, newest first, and the items they pushed
    // out.
    const QList<QByteArray> lines = first.second.trimmed().split('\n');
    // Six lines were there before and five are new.
    ASSERT_EQ(lines.size(), 11);
    QStringList written;
    // A line that cannot be decoded gives an empty ID here, so the comparison below fails instead
    // of the read.
    for (const QByteArray& text : lines.mid(6))
        written.append(WriteRollbackJournalEntry::fromJson(test::parseObject(text))
                           .value_or(WriteRollbackJournalEntry{})
                           .persistentID);
    // After X pushed Z out, the main file ends with F1996 and F1997, and the two new tracks push
    // exactly these out.
    EXPECT_EQ(written, QStringList({"X", "C", "A", "F1996", "F1997"}));
    const auto newA = WriteRollbackJournalEntry::fromJson(test::parseObject(lines[8]));
    ASSERT_TRUE(newA);
    EXPECT_EQ(newA->rootBefore, a1.before) << "linked to its entry in the transaction that stands";
}
