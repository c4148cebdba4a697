#pragma once

#include "PowerHelper/HelperSeams.h"
#include "PowerHelper/PowerHelperService.h"
#include "PowerHelper/SystemSeams.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi::powerhelper::test {

// A user is unknown until entered in the map; notAllowed refuses one without removing the account.
class FakeAccounts final : public AccountDirectory
{
public:
    QMap<uid_t, Account> accounts;
    QSet<uid_t> notAllowed;
    std::optional<Account> account(uid_t uid) override
    {
        if (!accounts.contains(uid))
            return std::nullopt;
        return accounts.value(uid);
    }
    // Both ends of the range are ordinary users: 1000 and 60000 pass, 999 and 60001 are system
    // accounts.
    bool isSystemAccount(uid_t uid) override { return uid < 1000 || uid > 60000; }
    bool isAllowed(const Account& account) override
    {
        // Looks the account up by name to find its user ID, because notAllowed is keyed by ID. A
        // name that is not in the map is refused.
        for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
            if (it.value().name == account.name)
                return !notAllowed.contains(it.key());
        }
        return false;
    }
};

// Removing an entry makes the process look ended, since inspect() then returns nothing.
class FakeProcesses final : public ProcessInspector
{
public:
    QMap<pid_t, ProcessIdentity> running;
    std::optional<ProcessIdentity> inspect(pid_t pid) override
    {
        if (!running.contains(pid))
            return std::nullopt;
        return running.value(pid);
    }
};

// The counter rises with each successful acquire and does not fall on release, so a test can tell
// one long hold from several short ones.
class FakeSleep final : public SleepControl
{
public:
    bool held = false;
    bool refuse = false;
    int acquisitions = 0;
    bool acquire(QString* error) override
    {
        // A refusal leaves held and the counter untouched. The caller must pass a string for the
        // reason.
        if (refuse) {
            *error = QStringLiteral("inhibitor refused");
            return false;
        }
        ++acquisitions;
        held = true;
        return true;
    }
    void release() override { held = false; }
    bool isHeld() const override { return held; }
};

// Two ordinary users with homes in a temporary folder; their processes 501
// and 601; the service over real marker files, written in-process.
class DaemonFixture : public ::testing::Test
{
public:
    static constexpr uid_t Alice = 1000;
    static constexpr uid_t Bob = 1001;
    static constexpr pid_t AliceApp = 501;
    static constexpr pid_t AliceRunner = 502;
    static constexpr pid_t BobApp = 601;

    // Runs after the members are built, so the service already exists when the accounts and
    // processes are filled in.
    DaemonFixture()
    {
        for (uid_t uid : {Alice, Bob}) {
            const QString home = root.path() + QStringLiteral("/home/") + QString::number(uid);
            QDir().mkpath(home);
            accounts.accounts.insert(uid, Account{QStringLiteral("user%1").arg(uid), home, uid, {uid}});
        }
        processes.running.insert(AliceApp, {Alice, 11});
        processes.running.insert(AliceRunner, {Alice, 12});
        processes.running.insert(BobApp, {Bob, 21});
    }

    // Any user other than Bob gets Alice's process ID, and the group ID equals the user ID.
    PeerCredentials peer(uid_t uid) const { return PeerCredentials{uid == Bob ? BobApp : AliceApp, uid, uid}; }
    QString home(uid_t uid) const { return accounts.accounts.value(uid).home; }
    QString markerPath(uid_t uid) const
    {
        return home(uid) + QStringLiteral("/.local/share/Sorvi/closed-lid-sleep.session");
    }
    // No value means the file could not be opened, which differs from an empty marker.
    std::optional<QByteArray> marker(uid_t uid) const
    {
        QFile file(markerPath(uid));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // Pads the number to twelve digits, so id(1) ends in "000000000001".
    static QString id(int n) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }

    // A process ID of 0 stands for the caller's own process: for Alice that is 501, unless a test
    // passes her runner, 502.
    Reply start(uid_t uid, const QString& sessionID, pid_t pid = 0)
    {
        return service.handle(
            peer(uid), Request{QStringLiteral("start"), pid ? pid : peer(uid).pid, sessionID, markerPath(uid)});
    }
    Reply stop(uid_t uid, const QString& sessionID)
    {
        return service.handle(peer(uid), Request{QStringLiteral("stop"), 0, sessionID, markerPath(uid)});
    }

    // Declared first and so destroyed last: the folder outlasts the service and the fakes.
    QTemporaryDir root;
    FakeAccounts accounts;
    FakeProcesses processes;
    FakeSleep sleep;
    InProcessFileRunner files;
    PowerHelperService service{{accounts, processes, sleep, files}, ServiceLimits{3, 10}};
};

} // namespace sorvi::powerhelper::test
