#include "Automation/PowerHelperRegistrar.h"
#include "Automation/SorviPowerHelperClient.h"
#include "FakePowerHelperServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Status = PowerHelperServiceStatus;

class PowerHelperRegistrarTest : public ::testing::Test
{
public:
    PowerHelperRegistrarTest() { QDir().mkpath(units()); }

    SystemPowerHelperRegistrar registrar(const QString& pkexec) const
    {
        return SystemPowerHelperRegistrar({socket(), {units()}, pkexec, QStringLiteral("alice"), 5000, {}});
    }
    void installUnit() const
    {
        QFile unit(units() + QStringLiteral("/ink.talvo.sorvimusic.powerhelper.socket"));
        ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    }
    // A pkexec that records its arguments, says something and ends as told.
    QString pkexec(int exitCode) const
    {
        const QString path = folder.path() + QStringLiteral("/pkexec");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(arguments())
            + "\"\necho 'usermod: no such group' >&2\nexit " + QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QString socket() const { return folder.path() + QStringLiteral("/helper.sock"); }
    QString units() const { return folder.path() + QStringLiteral("/units"); }
    QString arguments() const { return folder.path() + QStringLiteral("/arguments"); }

    QTemporaryDir folder;
};

TEST_F(PowerHelperRegistrarTest, StatusComesFromTheSocketThenTheUnitFiles)
{
    EXPECT_EQ(registrar({}).status(), Status::notFound);
    installUnit();
    EXPECT_EQ(registrar({}).status(), Status::notRegistered);
    {
        QFile stray(socket());
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(registrar({}).status(), Status::unknown);
    QFile::remove(socket());
    test::FakePowerHelperServer server(socket());
    EXPECT_EQ(registrar({}).status(), Status::enabled);
}

TEST_F(PowerHelperRegistrarTest, RegistrationAsksThroughPkexecAndReadsItsAnswer)
{
    installUnit();
    struct Case
    {
        int exitCode;
        std::optional<bool> approval; // nullopt: an installation error
    };
    for (const Case& c : {Case{126, true}, Case{127, true}, Case{3, std::nullopt}, Case{0, std::nullopt}}) {
        SystemPowerHelperRegistrar system = registrar(pkexec(c.exitCode));
        std::optional<bool> answer;
        QString reason;
        try {
            answer = registerPowerHelper(system);
        } catch (const SorviPowerHelperClient::HelperError& error) {
            EXPECT_EQ(error.kind(), SorviPowerHelperClient::HelperError::Kind::installFailed);
            reason = error.message();
        }
        EXPECT_EQ(answer, c.approval) << c.exitCode;
        if (c.exitCode == 3) {
            EXPECT_EQ(reason, QStringLiteral("usermod: no such group"));
        }
        if (c.exitCode == 0) { // installed, yet its socket never came up
            EXPECT_EQ(reason, QStringLiteral("registered service is not enabled"));
        }
    }
    // The account is an argument of its own, never part of the script.
    QFile recorded(arguments());
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = recorded.readAll().split('\n');
    EXPECT_EQ(lines.value(0), "/bin/sh");
    EXPECT_EQ(lines.value(1), "-c");
    EXPECT_FALSE(SystemPowerHelperRegistrar::installScript().contains(QStringLiteral("alice")));
    EXPECT_EQ(lines.value(lines.size() - 2), "alice");
}

TEST_F(PowerHelperRegistrarTest, WithoutUnitsOrPkexecTheAdministratorMustAct)
{
    // Nothing installed: no prompt is shown, and no approval can help.
    SystemPowerHelperRegistrar missing = registrar(pkexec(0));
    try {
        registerPowerHelper(missing);
        ADD_FAILURE() << "registered a helper that is not installed";
    } catch (const SorviPowerHelperClient::HelperError& error) {
        EXPECT_EQ(error.kind(), SorviPowerHelperClient::HelperError::Kind::notInstalled);
    }
    EXPECT_FALSE(QFile::exists(arguments()));
    installUnit();
    SystemPowerHelperRegistrar noPkexec = registrar(folder.path() + QStringLiteral("/no-such-pkexec"));
    EXPECT_TRUE(registerPowerHelper(noPkexec));
    const QStringList steps = noPkexec.installInstructions(false).split(QLatin1Char('\n'));
    EXPECT_EQ(steps,
        (QStringList{"sudo systemd-sysusers sorvi-power.conf", "sudo systemctl daemon-reload",
            "sudo systemctl enable --now ink.talvo.sorvimusic.powerhelper.socket",
            "sudo usermod -aG sorvi-power alice"}));
    // Before them, the installation from the build folder, quoted for the
    // shell where it needs it.
    for (const auto& [buildFolder, install] : {std::pair{"/src/sorvi/build", "sudo cmake --install /src/sorvi/build"},
             std::pair{"/home/al ice/it's", "sudo cmake --install '/home/al ice/it'\\''s'"}}) {
        SystemPowerHelperRegistrar fromBuild(
            {socket(), {units()}, {}, QStringLiteral("alice"), 5000, QString::fromUtf8(buildFolder)});
        EXPECT_EQ(fromBuild.installInstructions(true).split(QLatin1Char('\n')), QStringList{install} + steps);
    }
}

} // namespace
} // namespace sorvi
