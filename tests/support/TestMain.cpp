// Every test binary runs with a private HOME and private XDG folders, so no
// test reads or writes the real user's files.
#include "Common/AppLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace sorvi::test {
__attribute__((weak)) QCoreApplication* createApplication(int& argc, char** argv)
{
    return new QCoreApplication(argc, argv);
}
} // namespace sorvi::test

namespace {

// Every diagnostic event the tests of this program logged must read back as
// one JSON object, whatever its fields held.
class AppLogDiagnosticLinesAreJson final : public ::testing::Environment
{
public:
    void TearDown() override
    {
        sorvi::AppLog::flush();
        QFile log(sorvi::AppLog::logFileURL());
        if (!log.open(QIODevice::ReadOnly))
            return;
        const QByteArray marker = QByteArray("] ") + sorvi::AppLog::DiagnosticPrefix;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const qsizetype at = line.indexOf(marker);
            if (!line.startsWith('[') || at < 0 || line.indexOf("] ") != at)
                continue;
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.mid(at + marker.size()), &error);
            EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject())
                << "a diagnostic line that is no JSON object: " << line.toStdString();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/sorvi-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    const QString base = root.path();
    for (const char* sub : {"home", "data", "config", "cache", "state"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (base + QStringLiteral("/state")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Resources come from the source tree; the binary folder lets tests start
    // the built programs.
    // Feeds the application fetches on its own go to a closed loopback port,
    // here and in every application a test starts.
    qputenv("SORVI_SERVICE_ORIGIN", "https://127.0.0.1:9");
    qputenv("SORVI_RESOURCES_DIR", SORVI_TEST_RESOURCES_DIR);
    qputenv("SORVI_BINARY_DIR", SORVI_TEST_BINARY_DIR);
    qputenv("SORVI_TEST_SUPPORT_DIR", SORVI_TEST_SUPPORT_SOURCE_DIR);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new AppLogDiagnosticLinesAreJson);
    std::unique_ptr<QCoreApplication> app(sorvi::test::createApplication(argc, argv));
    return RUN_ALL_TESTS();
}
