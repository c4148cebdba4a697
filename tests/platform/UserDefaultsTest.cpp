/*
 * Checks the settings store through its file: values are set, a second instance is opened on the
 * same folder, and what it reads shows what reached the disk. The tests cover typed and converting
 * readers, change signals, batches, and saves made at once or in the background. Others put
 * damaged, oversized or unusual files in place before opening, and check that the store starts
 * afresh while the old content is kept aside. Where the number or the timing of writes matters, a
 * test installs its own file writer, which still replaces the file through QSaveFile.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QSaveFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>

using sorvi::platform::UserDefaults;

namespace {

class UserDefaultsFile : public ::testing::Test
{
protected:
    // Each call makes a new instance over the same folder, so calling it again reads the file and
    // not the memory of an earlier instance. Another domain means another file in that folder.
    std::unique_ptr<UserDefaults> open(const QString& domain = QStringLiteral("ink.talvo.sorvimusic"))
    {
        return std::make_unique<UserDefaults>(domain, folder.path());
    }
    QTemporaryDir folder;
};

} // namespace

TEST_F(UserDefaultsFile, KeepsEveryTypeAcrossReopening)
{
    const QVariantMap nested{{QStringLiteral("n"), QVariant(qint64(1))}, {QStringLiteral("s"), QStringLiteral("ü")}};
    {
        auto defaults = open();
        defaults->set(QStringLiteral("bool"), true);
        defaults->set(QStringLiteral("int"), 6);
        // This is 2^53 + 1, the first whole number a double cannot hold; passed through one it
        // would come back as 9007199254740992.
        defaults->set(QStringLiteral("big"), QVariant(qint64(9007199254740993LL)));
        defaults->set(QStringLiteral("double"), 6.0);
        defaults->set(QStringLiteral("string"), QStringLiteral("アイヌ"));
        // The length is given because the data begins with a zero byte, at which a plain C string
        // would end.
        defaults->set(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        defaults->set(QStringLiteral("array"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        defaults->set(QStringLiteral("dict"), nested);
    }
    auto reopened = open();
    EXPECT_EQ(reopened->storedBool(QStringLiteral("bool")), true);
    EXPECT_EQ(reopened->storedInteger(QStringLiteral("int")), 6);
    EXPECT_EQ(reopened->storedInteger(QStringLiteral("big")), 9007199254740993LL);
    // A Double of a whole number stays a Double, not an Int.
    EXPECT_EQ(reopened->storedInteger(QStringLiteral("double")), std::nullopt);
    // The typed readers do not convert: the same 6.0 that storedInteger refuses is returned here.
    EXPECT_EQ(reopened->storedDouble(QStringLiteral("double")), 6.0);
    EXPECT_EQ(reopened->stringValue(QStringLiteral("string")), QStringLiteral("アイヌ"));
    EXPECT_EQ(reopened->dataValue(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reopened->stringArray(QStringLiteral("array")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reopened->object(QStringLiteral("dict")).toMap(), nested);
    EXPECT_FALSE(reopened->contains(QStringLiteral("absent")));
    EXPECT_FALSE(reopened->object(QStringLiteral("absent")).isValid());
}

TEST_F(UserDefaultsFile, LenientReadersConvertLikeThePlatform)
{
    auto defaults = open();
    defaults->set(QStringLiteral("yes"), QStringLiteral("YES"));
    defaults->set(QStringLiteral("one"), QStringLiteral("1"));
    defaults->set(QStringLiteral("zeroText"), QStringLiteral("0"));
    defaults->set(QStringLiteral("num"), 2.9);
    defaults->set(QStringLiteral("int"), 42);
    defaults->set(QStringLiteral("list"), QStringList{QStringLiteral("x")});

    // These readers convert, unlike storedInteger, which gives nothing for a Double. Text such as
    // YES or 1 counts as true, while the text 0 and an absent key count as false.
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("yes")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("one")));
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("zeroText")));
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("absent")));
    // The fraction is cut off, so 2.9 gives 2 and not 3.
    EXPECT_EQ(defaults->integerValue(QStringLiteral("num")), 2);
    EXPECT_EQ(defaults->integerValue(QStringLiteral("one")), 1);
    // A list has no reading as a number or as text. The integer reader then falls back to 0, while
    // stringValue below gives nullopt, so only the latter shows that there was no usable value.
    EXPECT_EQ(defaults->integerValue(QStringLiteral("list")), 0);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("int")), QStringLiteral("42"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("list")), std::nullopt);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("absent")), std::nullopt);
}

TEST_F(UserDefaultsFile, RegisteredDefaultsAnswerUntilAValueIsStored)
{
    auto defaults = open();
    defaults->registerDefaults({{QStringLiteral("languageCode"), QStringLiteral("system")}});
    EXPECT_EQ(defaults->stringValue(QStringLiteral("languageCode")), QStringLiteral("system"));
    // A registered default answers reads but does not count as stored, so contains tells whether a
    // value was really set.
    EXPECT_FALSE(defaults->contains(QStringLiteral("languageCode")));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    // The new instance has no defaults registered, so the answer can only come from the file.
    EXPECT_EQ(open()->stringValue(QStringLiteral("languageCode")), QStringLiteral("ja"));
}

TEST_F(UserDefaultsFile, AnnouncesEveryChangeOnce)
{
    auto defaults = open();
    QStringList changed;
    QObject::connect(
        defaults.get(), &UserDefaults::valueChanged, [&changed](const QString& key) { changed.append(key); });
    defaults->set(QStringLiteral("a"), 1);
    defaults->set(QStringLiteral("a"), 1); // unchanged: no signal
    defaults->set(QStringLiteral("a"), 1.0); // same number, other type: a change
    defaults->remove(QStringLiteral("a"));
    defaults->remove(QStringLiteral("a")); // already gone
    // Three signals for five calls: the first set, the change from the integer 1 to the double
    // 1.0, and the first remove. Setting an equal value of the same type and removing an absent
    // key are silent.
    EXPECT_EQ(changed, QStringList(3, QStringLiteral("a")));
}

TEST_F(UserDefaultsFile, RemovingTheDomainClearsValuesAndFile)
{
    auto defaults = open();
    defaults->set(QStringLiteral("a"), true);
    // A set without a save mode has written the file by the time it returns, outside a batch.
    ASSERT_TRUE(QFile::exists(defaults->filePath()));
    defaults->removePersistentDomain();
    EXPECT_FALSE(defaults->contains(QStringLiteral("a")));
    EXPECT_FALSE(QFile::exists(defaults->filePath()));
    EXPECT_FALSE(open()->contains(QStringLiteral("a")));
}

// A batch keeps the file as it was until the last open batch ends, then
// replaces it once; a crash in between leaves the previous file whole.
TEST_F(UserDefaultsFile, BatchWritesTheFileOnceWhenTheLastBatchEnds)
{
    auto defaults = open();
    QStringList written;
    // Counts the writes while still doing them, so both their number and the resulting content can
    // be checked. It reports success only after every byte was written and the commit went
    // through.
    defaults->setFileWriter([&written](const QString& path, const QByteArray& data, QString*) {
        written.append(path);
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    });
    defaults->set(QStringLiteral("kept"), QStringLiteral("before"));
    ASSERT_EQ(written.size(), 1);
    auto contents = [&defaults] {
        QFile file(defaults->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();

    QStringList announced;
    QObject::connect(
        defaults.get(), &UserDefaults::valueChanged, [&announced](const QString& key) { announced.append(key); });
    {
        // Batches nest. The end of the inner one must not write, because the outer one is still
        // open and c is yet to be set; the write happens when the outer one leaves its scope.
        UserDefaults::Batch outer(*defaults);
        defaults->set(QStringLiteral("a"), true);
        {
            UserDefaults::Batch inner(*defaults);
            defaults->set(QStringLiteral("b"), 2);
            defaults->remove(QStringLiteral("kept"));
        }
        defaults->set(QStringLiteral("c"), QStringLiteral("three"));
        EXPECT_EQ(defaults->integerValue(QStringLiteral("b")), 2) << "changes are read at once";
        EXPECT_EQ(announced, QStringList({"a", "b", "kept", "c"})) << "and announced at once";
        EXPECT_EQ(written.size(), 1) << "nothing is written while a batch is open";
        EXPECT_EQ(contents(), before);
    }
    // One write from before the batches and one for the four changes made inside them.
    EXPECT_EQ(written.size(), 2);
    auto reopened = open();
    EXPECT_TRUE(reopened->boolValue(QStringLiteral("a")));
    EXPECT_EQ(reopened->storedInteger(QStringLiteral("b")), 2);
    EXPECT_EQ(reopened->stringValue(QStringLiteral("c")), QStringLiteral("three"));
    EXPECT_FALSE(reopened->contains(QStringLiteral("kept")));

    // A batch that changed nothing, or whose domain was removed, writes nothing.
    {
        UserDefaults::Batch unchanged(*defaults);
        // a is already true, so this is no change and leaves the batch nothing to save.
        defaults->set(QStringLiteral("a"), true);
    }
    {
        UserDefaults::Batch removed(*defaults);
        defaults->set(QStringLiteral("d"), 4);
        // The removal also has to drop the pending d. Otherwise the end of the batch would bring
        // back the file that was just deleted.
        defaults->removePersistentDomain();
    }
    EXPECT_EQ(written.size(), 2);
    EXPECT_FALSE(QFile::exists(defaults->filePath()));
}

TEST_F(UserDefaultsFile, DomainsAreSeparateFiles)
{
    auto standard = open();
    auto consent = open(QStringLiteral("ink.talvo.sorvi.experience-consent"));
    consent->set(QStringLiteral("enrolled"), true);
    EXPECT_FALSE(standard->contains(QStringLiteral("enrolled")));
    // The file is named after its domain, with .json added.
    EXPECT_TRUE(QFile::exists(folder.path() + QStringLiteral("/ink.talvo.sorvi.experience-consent.json")));
}

TEST_F(UserDefaultsFile, DamagedFileIsKeptAsideNotReplaced)
{
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The text breaks off inside the word true, so it is not valid JSON and not even the value
        // of a can be taken from it.
        file.write("{\"values\": {\"a\": {\"bool\": tr");
    }
    auto defaults = open();
    EXPECT_FALSE(defaults->contains(QStringLiteral("a")));
    defaults->set(QStringLiteral("b"), true);

    // Setting b has written a new file under the usual name. The damaged one must survive next to
    // it with its exact bytes, so that its content can still be recovered by hand.
    const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("ink.talvo.sorvimusic.json.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder.path() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"values\": {\"a\": {\"bool\": tr"));
}

TEST_F(UserDefaultsFile, ValuesOfAnUnknownKindAreKeptUntilReplaced)
{
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three cases in one file: a value that is understood, a kind the store does not know, and
        // an int given as a JSON number, while the store itself writes integers as text.
        file.write(R"({"values": {"a": {"bool": true}, "when": {"date": "2026-03-01"}, "n": {"int": 5}}})");
    }
    auto defaults = open();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("a")));
    EXPECT_FALSE(defaults->contains(QStringLiteral("when")));
    // Saving any key writes the whole file again, which is the moment when values that could not
    // be read would be lost.
    defaults->set(QStringLiteral("b"), true);
    defaults.reset();

    const auto storedValues = [&] {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("values")).toObject();
    };
    QJsonObject values = storedValues();
    EXPECT_EQ(values.value(QStringLiteral("when")).toObject(), QJsonObject({{"date", "2026-03-01"}}));
    // Still the number 5 and not the text "5": the entry was carried over as it stood and not read
    // and written anew.
    EXPECT_EQ(values.value(QStringLiteral("n")).toObject(), QJsonObject({{"int", 5}}));
    EXPECT_EQ(values.value(QStringLiteral("b")).toObject(), QJsonObject({{"bool", true}}));

    // A new value of the key replaces what could not be read.
    defaults = open();
    defaults->set(QStringLiteral("n"), 6);
    values = storedValues();
    // The new integer is stored as text, so its digits do not depend on the precision of a JSON
    // number. Only n was replaced; the unread date stays.
    EXPECT_EQ(values.value(QStringLiteral("n")).toObject(), QJsonObject({{"int", "6"}}));
    EXPECT_EQ(values.value(QStringLiteral("when")).toObject(), QJsonObject({{"date", "2026-03-01"}}));
}

TEST_F(UserDefaultsFile, EveryDamagedFileGetsItsOwnKeptAsideCopy)
{
    // With the time standing still, a name made from the time alone would be the same twice, and
    // the second copy would collide with the first.
    sorvi::test::FakeClock clock; // the same millisecond for both
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    for (const QByteArray& damage : {QByteArray("first {"), QByteArray("second {")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damage);
        file.close();
        auto defaults = open();
        defaults->set(QStringLiteral("b"), true);
    }
    // Collected as a set, because the test asks for both contents and not for which name holds
    // which.
    QSet<QByteArray> kept;
    for (const QString& name : QDir(folder.path()).entryList({QStringLiteral("ink.talvo.sorvimusic.json.damaged-*")})) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.insert(file.readAll());
    }
    EXPECT_EQ(kept, (QSet<QByteArray>{"first {", "second {"}));
}

// A settings "file" that never ends or is absurdly large is kept aside
// without being read; the store starts afresh and stays usable.
TEST_F(UserDefaultsFile, FilesThatAreNotRegularOrTooLargeAreKeptAsideUnread)
{
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    // Each maker puts something unreadable in the place of the file: a link to a device that never
    // ends, a FIFO, whose opening for reading normally blocks until a writer comes, a folder, and
    // a regular file one byte over the limit. The last is sized with resize, so its bytes need not
    // be written.
    const std::function<bool()> makers[] = {
        [&] { return QFile::link(QStringLiteral("/dev/zero"), path); },
        [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
        [&] { return QDir().mkpath(path); },
        [&] {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.resize(UserDefaults::MaxFileBytes + 1);
        },
    };
    for (size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(makers[i]());
        QElapsedTimer timer;
        timer.start();
        auto defaults = open();
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
        EXPECT_TRUE(defaults->set(QStringLiteral("b"), true));
        // isFile follows links, so a link to a regular file would pass it; the second check makes
        // sure the link itself is gone.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_TRUE(open()->boolValue(QStringLiteral("b")));
        // Frees the name for the next maker, as mkfifo and mkpath fail when a file already has it.
        QFile::remove(path);
    }
    // One copy for each of the four makers. AllEntries takes in the folder, and System is needed
    // because QDir otherwise leaves out FIFOs.
    EXPECT_EQ(QDir(folder.path())
                  .entryList({QStringLiteral("ink.talvo.sorvimusic.json.damaged-*")},
                      QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
        4);
}

// A user may keep the settings behind a link to a file of their own; a
// dangling link never makes its target appear outside the settings folder.
TEST_F(UserDefaultsFile, StoreLinkIsFollowedToARegularFileOnlyAndNeverCreatesWhatItNamesOutside)
{
    QTemporaryDir outside;
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    const QString missing = outside.filePath(QStringLiteral("missing.json"));
    ASSERT_TRUE(QFile::link(missing, path));
    open()->set(QStringLiteral("b"), true);
    // The save neither creates the file the link names nor replaces the link.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(QFile::symLinkTarget(path), missing);

    const QString own = outside.filePath(QStringLiteral("own.json"));
    QFile ownFile(own);
    ASSERT_TRUE(ownFile.open(QIODevice::WriteOnly));
    ownFile.write("{\"values\":{}}");
    ownFile.close();
    // QFile::link does not replace an existing name, so the dangling link has to go first. remove
    // takes away the link and not what it points to.
    ASSERT_TRUE(QFile::remove(path) && QFile::link(own, path));
    open()->set(QStringLiteral("b"), true);
    // The link still stands after the save and b is read back through it, so the content went to
    // the user's own file. Replacing the link with a regular file would have cut that file off
    // from the settings.
    EXPECT_EQ(QFile::symLinkTarget(path), own);
    EXPECT_TRUE(open()->boolValue(QStringLiteral("b")));
}

TEST_F(UserDefaultsFile, OpeningRemovesWhatAnInterruptedSaveLeftBehind)
{
    const QString path = folder.path() + QStringLiteral("/ink.talvo.sorvimusic.json");
    const auto put = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write("{\"values\":{}}") > 0;
    };
    // QSaveFile writes to a temporary named after the target, with a dot and six random characters
    // added. An interrupted save leaves such a file behind.
    ASSERT_TRUE(put(path + QStringLiteral(".aB3dE9")));
    // Not of that kind: another name, another file's temporary, a link.
    ASSERT_TRUE(put(path + QStringLiteral(".bak")));
    ASSERT_TRUE(put(folder.path() + QStringLiteral("/other.json.aB3dE9")));
    // The suffix has the fitting six characters, so only its being a link keeps this entry from
    // being removed.
    ASSERT_TRUE(QFile::link(path + QStringLiteral(".bak"), path + QStringLiteral(".Lnk123")));
    // Opening alone does the clearing; no value has to be set.
    open();
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::System);
    // The sort is case-sensitive and puts capitals first, so .Lnk123 comes before .bak in the
    // expected list.
    left.sort();
    EXPECT_EQ(
        left, (QStringList{"ink.talvo.sorvimusic.json.Lnk123", "ink.talvo.sorvimusic.json.bak", "other.json.aB3dE9"}));
}

TEST_F(UserDefaultsFile, RefusesTypesItCannotStore)
{
    auto defaults = open();
    // An unsupported type is reported by the return value and leaves the key absent, not stored in
    // some converted form.
    EXPECT_FALSE(defaults->set(QStringLiteral("point"), QVariant::fromValue(QPoint(1, 2))));
    EXPECT_FALSE(defaults->contains(QStringLiteral("point")));
}

// Half the writers leave the disk to the background writer: a save that
// took its content earlier never replaces a newer file.
TEST_F(UserDefaultsFile, ConcurrentWritersLoseNothing)
{
    auto defaults = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            // Threads 1 and 3 save in the background, threads 0 and 2 at once, so both ways
            // compete for the same file.
            const auto save = t % 2 ? UserDefaults::Save::inBackground : UserDefaults::Save::now;
            // The thread number is part of the key, so no two threads write the same one: 4
            // threads with 50 keys each must leave exactly 200 entries.
            for (int i = 0; i < 50; ++i)
                defaults->set(QStringLiteral("k%1_%2").arg(t).arg(i), i, save);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Joining the threads ends the callers but not the background writer. Without this wait the
    // instance opened below could read a file that lacks the last changes.
    defaults->waitForBackgroundSaves();
    EXPECT_EQ(open()->dictionaryRepresentation().size(), 200);
}

// The caller goes on while its writer is still at the disk; the value reads
// back and is announced at once, and reaches the file by the time the
// instance is gone.
TEST_F(UserDefaultsFile, BackgroundSaveDoesNotWaitForTheDisk)
{
    // These two are declared outside the block because the writer uses them by reference and may
    // still run while the instance is being destroyed.
    QSemaphore callerWentOn;
    std::atomic<bool> writtenAfterTheCallerWentOn{false};
    {
        auto defaults = open();
        QThread* caller = QThread::currentThread();
        defaults->setFileWriter([&callerWentOn, &writtenAfterTheCallerWentOn, caller](
                                    const QString& path, const QByteArray& data, QString*) {
            // Only a thread other than the caller's waits here. If set waited for the disk, the
            // release after it would come too late, tryAcquire would give up after 5 seconds and
            // the flag would be false. A write on the caller's own thread leaves the flag false as
            // well.
            if (QThread::currentThread() != caller)
                writtenAfterTheCallerWentOn = callerWentOn.tryAcquire(1, 5000);
            QSaveFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
        });
        QStringList announced;
        QObject::connect(
            defaults.get(), &UserDefaults::valueChanged, [&announced](const QString& key) { announced.append(key); });
        defaults->set(QStringLiteral("frame"), QStringLiteral("a"), UserDefaults::Save::inBackground);
        // The value is read and the signal checked before the release, while the background writer
        // is still held up, so neither can depend on the file.
        EXPECT_EQ(defaults->stringValue(QStringLiteral("frame")), QStringLiteral("a"));
        EXPECT_EQ(announced, QStringList{QStringLiteral("frame")});
        callerWentOn.release();
        defaults->waitForBackgroundSaves();
        EXPECT_TRUE(writtenAfterTheCallerWentOn) << "the caller waited for the disk";
        EXPECT_EQ(open()->stringValue(QStringLiteral("frame")), QStringLiteral("a"));

        // In the second round nothing waits for the save explicitly. The block ends right after
        // it, and the destructor has to see the pending write through.
        defaults->set(QStringLiteral("frame"), QStringLiteral("b"), UserDefaults::Save::inBackground);
        // Lets the second write go ahead at once, so that destroying the instance does not have to
        // sit out the 5 seconds.
        callerWentOn.release();
    }
    EXPECT_EQ(open()->stringValue(QStringLiteral("frame")), QStringLiteral("b"));
}
