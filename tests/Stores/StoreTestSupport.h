/*
 * Gives store tests a controlled folder, clock and running build, plus helpers that address files
 * by bare name inside the Application Support folder. The file helpers are static, so free
 * functions in a test can use them too. They read and write the files directly, which lets a test
 * compare what is on disk with what a store reports.
 */
#pragma once

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/FileIO.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace sorvi::test {

// Each store test starts with an empty Application Support folder (the log
// folder aside), a fixed clock and a known running build (1.0.0+118).
class StoreTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        clean();
        clock = std::make_unique<FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        build = std::make_unique<ScopedInfoDictionary>(
            ScopedInfoDictionary::withVersion(QStringLiteral("1.0.0"), QStringLiteral("118")));
    }
    void TearDown() override
    {
        // Released in the reverse order of SetUp. nowSeconds needs the clock, so it cannot be
        // called after this.
        build.reset();
        clock.reset();
        clean();
    }

    static void clean() { test::emptyFolderKeepingLogs(appSupportDirectory()); }

    static QString path(const QString& name) { return appSupportDirectory() + QLatin1Char('/') + name; }

    static void writeJson(const QString& name, const QJsonObject& object)
    {
        // A failed ASSERT leaves just this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(writeFileAtomically(path(name), QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    static void writeBytes(const QString& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeFileAtomically(path(name), bytes));
    }
    // A missing file and an empty one both give empty bytes; use exists to tell them apart.
    static QByteArray bytesOf(const QString& name) { return readWholeFile(path(name)).value_or(QByteArray()); }
    static std::optional<QJsonObject> jsonOf(const QString& name)
    {
        // No value means the file could not be read. Bytes that are not a JSON object give an
        // empty object instead.
        const auto bytes = readWholeFile(path(name));
        if (!bytes)
            return std::nullopt;
        return QJsonDocument::fromJson(*bytes).object();
    }
    static bool exists(const QString& name) { return QFileInfo::exists(path(name)); }

    // Files kept aside as "<name>.unreadable-<time>".
    static QStringList keptAside(const QString& name)
    {
        // Returns bare names, which can be passed back to path and bytesOf.
        return QDir(appSupportDirectory())
            .entryList({name + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden);
    }

    static QString logText()
    {
        // Pending lines must reach the file before it is read. The log outlives clean, so lines of
        // earlier tests can be in it.
        AppLog::flush();
        return QString::fromUtf8(readWholeFile(AppLog::logFileURL()).value_or(QByteArray()));
    }

    double nowSeconds() const { return static_cast<double>(clock->now().toMSecsSinceEpoch()) / 1000.0; }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<ScopedInfoDictionary> build;
};

// A stamp of a build newer than the running one.
inline QJsonObject newerBuildEnvelope(QJsonObject object = {})
{
    // These three keys replace any of the same name in the given object. Build 121 is newer than
    // the fixture's 118.
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("producer_version"), QStringLiteral("1.4.0+121"));
    object.insert(QStringLiteral("producer_build"), 121);
    return object;
}

} // namespace sorvi::test
