// The credential store over the real Secret Service: a GNOME Keyring daemon
// on the test's private D-Bus session, unlocked with a test password.
#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/PrerequisiteTestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLauncher.h"
#include "platform/keychain/QtKeychainSecretStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace sorvi;
using namespace sorvi::test;

namespace {

bool secretServiceIsOwned()
{
    platform::ProcessRequest request;
    request.program = QStringLiteral("dbus-send");
    request.arguments = {QStringLiteral("--session"), QStringLiteral("--print-reply"),
        QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")};
    request.timeoutMs = 5000;
    const platform::ProcessResult result = platform::processLauncher().run(request);
    return result.succeeded() && result.standardOutput.contains("boolean true");
}

class SecretServiceKeychainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run the tests under dbus-run-session so the keyring gets a private session bus";
        ASSERT_FALSE(secretServiceIsOwned()) << "another secret service already runs on this session bus";
        QFile::setPermissions(runtimeFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), sandbox.path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.path());
        platform::ChildProcessSpec spec;
        spec.program = QStringLiteral("gnome-keyring-daemon");
        spec.arguments
            = {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")};
        spec.environment = environment;
        spec.mergeChannels = true;
        ASSERT_TRUE(daemon.start(spec)) << daemon.errorString().toStdString();
        daemon.write("sorvi-test-password");
        daemon.closeWriteChannel();
        ASSERT_TRUE(waitUntil(secretServiceIsOwned, 15000)) << daemon.readAllStandardOutput().toStdString();
        platform::setSecretStore(&store);
    }

    void TearDown() override { platform::setSecretStore(&sandbox.secrets()); }

    PrerequisitesSandbox sandbox;
    QTemporaryDir runtimeFolder;
    platform::ChildProcess daemon;
    platform::QtKeychainSecretStore store{20000};
};

TEST_F(SecretServiceKeychainTest, CredentialRoundTripsThroughTheSecretService)
{
    const AppleDeveloperCredentials pasted{AppleDeveloperTokenSource::pastedToken, {}, {}, {}, QStringLiteral("a.b.c")};
    const AppleDeveloperCredentials signing{AppleDeveloperTokenSource::signingKey, QStringLiteral("TEAM123456"),
        QStringLiteral("KEY1234567"), QStringLiteral("-----BEGIN PRIVATE KEY-----\nキー\n-----END PRIVATE KEY-----\n"),
        {}};

    // Off the test's thread as the application calls it, and on it.
    auto worker = std::async(std::launch::async, [&] {
        AppleDeveloperToken::saveCredentials(pasted);
        return AppleDeveloperToken::loadCredentials();
    });
    EXPECT_EQ(worker.get(), pasted);
    AppleDeveloperToken::saveCredentials(signing);
    EXPECT_EQ(AppleDeveloperToken::loadCredentials(), signing);
    EXPECT_TRUE(AppleDeveloperToken::isConfigured());

    // The item lives in the keyring file, not in this process.
    platform::QtKeychainSecretStore another(20000);
    const auto stored = another.read(
        QLatin1String(AppleDeveloperToken::KeychainService), QLatin1String(AppleDeveloperToken::KeychainAccount));
    EXPECT_EQ(stored.status, platform::SecretStatus::Success);
    EXPECT_EQ(AppleDeveloperToken::decodeCredentials(stored.data), signing);
    // And another client of the Secret Service sees it too.
    platform::ProcessRequest lookup;
    lookup.program = QStringLiteral("secret-tool");
    lookup.arguments
        = {QStringLiteral("lookup"), QStringLiteral("server"), QLatin1String(AppleDeveloperToken::KeychainService),
            QStringLiteral("user"), QLatin1String(AppleDeveloperToken::KeychainAccount)};
    lookup.timeoutMs = 10000;
    const platform::ProcessResult found = platform::processLauncher().run(lookup);
    EXPECT_TRUE(found.succeeded()) << found.standardError.toStdString();
    EXPECT_TRUE(QByteArray::fromBase64(found.standardOutput).contains("TEAM123456")
        || found.standardOutput.contains("TEAM123456"))
        << found.standardOutput.toStdString();

    AppleDeveloperToken::deleteCredentials();
    EXPECT_FALSE(AppleDeveloperToken::isConfigured());
    try {
        AppleDeveloperToken::loadCredentials();
        FAIL() << "a deleted credential was read";
    } catch (const AppleDeveloperTokenError& error) {
        EXPECT_EQ(error.status(), platform::SecretStatus::ItemNotFound);
    }
    AppleDeveloperToken::deleteCredentials(); // nothing left: still a success
    EXPECT_EQ(store.update(QStringLiteral("svc"), QStringLiteral("acc"), "x"), platform::SecretStatus::ItemNotFound);
    EXPECT_EQ(store.add(QStringLiteral("svc"), QStringLiteral("acc"), "x"), platform::SecretStatus::Success);
    EXPECT_EQ(store.add(QStringLiteral("svc"), QStringLiteral("acc"), "y"), platform::SecretStatus::DuplicateItem);
    EXPECT_EQ(store.read(QStringLiteral("svc"), QStringLiteral("acc")).data, QByteArray("x"));
}

} // namespace
