#include "PowerHelper/SystemSeams.h"
#include "PowerHelper/MarkerFile.h"
#include "platform/ProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace sorvi::powerhelper {
namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(MarkerLocation, AcceptsOnlyCleanPathsInsideTheHomeWithTheMarkerEnding)
{
    const QString home = QStringLiteral("/home/alice");
    struct Case
    {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/home/alice/.local/share/Sorvi/closed-lid-sleep.session", true},
        {"/home/alice/data/Sorvi/closed-lid-sleep.session", true},
        {"/home/alice/Sorvi/closed-lid-sleep.session", true},
        {"/home/alicex/.local/share/Sorvi/closed-lid-sleep.session", false},
        {"/home/bob/.local/share/Sorvi/closed-lid-sleep.session", false},
        {"/home/alice/../bob/Sorvi/closed-lid-sleep.session", false},
        {"/home/alice/./Sorvi/closed-lid-sleep.session", false},
        {"/home/alice//Sorvi/closed-lid-sleep.session", false},
        {"/home/alice/.local/share/Sorvi/closed-lid-sleep.session.bak", false},
        {"/home/alice/.local/share/sorvi/closed-lid-sleep.session", false},
        {"home/alice/Sorvi/closed-lid-sleep.session", false},
    };
    for (const Case& c : cases) {
        const auto location = markerLocation(QString::fromUtf8(c.path), home);
        EXPECT_EQ(location.has_value(), c.accepted) << c.path;
        if (location) {
            EXPECT_EQ(location->path(), QString::fromUtf8(c.path));
        }
    }
    const auto split
        = markerLocation(QStringLiteral("/home/alice/.local/share/Sorvi/closed-lid-sleep.session"), home + '/');
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->base, "/home/alice");
    EXPECT_EQ(split->folders, (std::vector<std::string>{".local", "share", "Sorvi"}));
    EXPECT_EQ(split->fileName, "closed-lid-sleep.session");
}

TEST(ProcProcessInspector, ReadsStartTimeAndRealUserFromProc)
{
    QTemporaryDir proc;
    // A command name with spaces and parentheses; state S; start time 4242.
    QByteArray stat = "77 (a (b) c) S";
    for (int field = 4; field <= 21; ++field)
        stat += " 0";
    stat += " 4242 0 0\n";
    writeFile(proc.path() + "/77/stat", stat);
    writeFile(proc.path() + "/77/status", "Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n");
    writeFile(proc.path() + "/78/stat", QByteArray(stat).replace(" S ", " Z "));
    writeFile(proc.path() + "/78/status", "Uid:\t1000\t1000\t1000\t1000\n");

    ProcProcessInspector inspector(proc.path());
    const auto identity = inspector.inspect(77);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->startTime, 4242u);
    EXPECT_EQ(identity->uid, 1000u);
    EXPECT_FALSE(inspector.inspect(78).has_value()) << "a zombie has ended";
    EXPECT_FALSE(inspector.inspect(79).has_value());
    EXPECT_FALSE(inspector.inspect(0).has_value());
}

TEST(ProcProcessInspector, SeesLiveProcessesAndNotEndedOnes)
{
    ProcProcessInspector inspector;
    const auto self = inspector.inspect(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_EQ(inspector.inspect(::getpid())->startTime, self->startTime);

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Exited but not yet reaped: already gone for the monitor.
    for (int attempt = 0; attempt < 200 && inspector.inspect(child); ++attempt)
        ::usleep(10000);
    EXPECT_FALSE(inspector.inspect(child).has_value());
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(inspector.inspect(child).has_value());
}

TEST(SystemAccountDirectory, UsesTheUidRangeOfLoginDefs)
{
    QTemporaryDir folder;
    writeFile(folder.path() + "/login.defs", "# comment\nUID_MIN\t\t 500\nUID_MAX 600\nSYS_UID_MIN 100\n");
    SystemAccountDirectory accounts(QStringLiteral("root"), folder.path() + "/login.defs");
    EXPECT_EQ(accounts.minimumUid(), 500u);
    EXPECT_EQ(accounts.maximumUid(), 600u);
    for (const auto& [uid, system] : {std::pair{0u, true}, {499u, true}, {500u, false}, {600u, false}, {601u, true}})
        EXPECT_EQ(accounts.isSystemAccount(uid), system) << uid;

    SystemAccountDirectory defaults(QStringLiteral("root"), folder.path() + "/missing");
    EXPECT_TRUE(defaults.isSystemAccount(999));
    EXPECT_FALSE(defaults.isSystemAccount(1000));
    EXPECT_TRUE(defaults.isSystemAccount(65534));
}

TEST(SystemAccountDirectory, AllowsMembersOfTheGroupOnly)
{
    SystemAccountDirectory rootGroup(QStringLiteral("root"));
    const auto root = rootGroup.account(0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, QStringLiteral("root"));
    EXPECT_TRUE(rootGroup.isAllowed(*root));
    SystemAccountDirectory missingGroup(QStringLiteral("sorvi-no-such-group"));
    EXPECT_FALSE(missingGroup.isAllowed(*root));
    Account stranger{QStringLiteral("x"), QStringLiteral("/"), 4242, {4242}};
    EXPECT_FALSE(rootGroup.isAllowed(stranger));
}

// The work reports the identity it ran under and tries to create a file.
struct Probe
{
    std::string path;
    int run(char* output, size_t capacity, size_t* length) const
    {
        const unsigned ids[2] = {::geteuid(), ::getegid()};
        std::memcpy(output, ids, std::min(capacity, sizeof ids));
        *length = sizeof ids;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }
};

TEST(PrivilegeDroppingFileRunner, RunsTheWorkAsTheCallerOnly)
{
    QTemporaryDir folder;
    PrivilegeDroppingFileRunner runner;
    const auto probe = [](const std::string& path) {
        return [path](char* o, size_t c, size_t* l) { return Probe{path}.run(o, c, l); };
    };
    std::string output;
    if (::geteuid() == 0) {
        // As root the work takes the caller's identity: a root-owned folder
        // refuses it, the caller's own folder takes its file.
        const uid_t nobody = 65534;
        const PeerCredentials peer{1, nobody, nobody};
        const Account account{QStringLiteral("nobody"), folder.path(), nobody, {nobody}};
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
        EXPECT_EQ(runner.run(peer, account, probe(folder.path().toStdString() + "/denied"), &output), EACCES);
        ASSERT_EQ(output.size(), 8u);
        unsigned ids[2];
        std::memcpy(ids, output.data(), sizeof ids);
        EXPECT_EQ(ids[0], nobody);
        EXPECT_EQ(ids[1], nobody);

        const QString own = folder.path() + "/own";
        QDir().mkpath(own);
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), nobody, nobody), 0);
        EXPECT_EQ(runner.run(peer, account, probe(own.toStdString() + "/marker"), &output), 0);
        struct stat status
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(own + "/marker").constData(), &status), 0);
        EXPECT_EQ(status.st_uid, nobody);
    } else {
        // Without root only the daemon's own user can be served.
        const PeerCredentials self{1, ::geteuid(), ::getegid()};
        EXPECT_EQ(runner.run(self, Account{}, probe(folder.path().toStdString() + "/mine"), &output), 0);
        const PeerCredentials other{1, ::geteuid() + 1, ::getegid()};
        EXPECT_EQ(runner.run(other, Account{}, probe(folder.path().toStdString() + "/theirs"), &output), EPERM);
        EXPECT_FALSE(QFile::exists(folder.path() + "/theirs"));
    }
}

// The work runs in a forked child that never execs: whatever descriptors it
// kept of the daemon (its listening socket, client connections) would stay
// open until it ends, and a client would see its connection end only then.
TEST(PrivilegeDroppingFileRunner, HelperChildDescriptorsAreOnlyItsPipe)
{
    // As a server's may be: without close-on-exec.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    int connection[2];
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, connection), 0);

    PrivilegeDroppingFileRunner runner;
    const PeerCredentials self{1, ::geteuid(), ::getegid()};
    const Account account{QStringLiteral("self"), QStringLiteral("/"), ::getegid(), {::getegid()}};
    std::string output;
    const int result = runner.run(
        self, account,
        [](char* out, size_t capacity, size_t* length) {
            // Every descriptor above standard error still open in the child.
            size_t used = 0;
            for (int fd = 3; fd < 65536 && used + sizeof fd <= capacity; ++fd) {
                if (::fcntl(fd, F_GETFD) != -1) {
                    std::memcpy(out + used, &fd, sizeof fd);
                    used += sizeof fd;
                }
            }
            *length = used;
            return 0;
        },
        &output);
    ::close(listening);
    ::close(connection[0]);
    ::close(connection[1]);
    ASSERT_EQ(result, 0);
    std::vector<int> open(output.size() / sizeof(int));
    std::memcpy(open.data(), output.data(), open.size() * sizeof(int));
    for (int fd : {listening, connection[0], connection[1]})
        EXPECT_EQ(std::count(open.begin(), open.end(), fd), 0) << "descriptor " << fd << " reached the child";
    EXPECT_EQ(open.size(), 1u) << "the child keeps its pipe to the daemon alone";
}

TEST(PrivilegeDroppingFileRunner, KillsWorkThatOutlivesItsLimit)
{
    PrivilegeDroppingFileRunner runner(200);
    const PeerCredentials self{1, ::geteuid(), ::getegid()};
    const Account account{QStringLiteral("self"), QStringLiteral("/"), ::getegid(), {::getegid()}};
    const auto started = std::chrono::steady_clock::now();
    const int result = runner.run(
        self, account,
        [](char*, size_t, size_t*) {
            timespec pause{10, 0};
            ::nanosleep(&pause, nullptr);
            return 0;
        },
        nullptr);
    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The capabilities the shipped service unit leaves the daemon, as setpriv
// names them ("setuid,setgid,...").
QString unitCapabilities()
{
    QFile unit(QStringLiteral(SORVI_TEST_RESOURCES_DIR)
        + QStringLiteral("/../packaging/systemd/ink.talvo.sorvimusic.powerhelper.service.in"));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (!line.startsWith("CapabilityBoundingSet="))
            continue;
        QStringList names;
        for (const QByteArray& name : line.mid(int(qstrlen("CapabilityBoundingSet="))).simplified().split(' '))
            names.append(QString::fromLatin1(name).toLower().remove(QStringLiteral("cap_")));
        return names.join(QLatin1Char(','));
    }
    return {};
}

// The children of this process still in the process table (alive or not
// yet reaped).
QList<pid_t> ownChildren()
{
    QList<pid_t> children;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            children.append(entry.toInt());
    }
    return children;
}

constexpr auto UnderCapabilitiesVariable = "SORVI_TEST_UNDER_CAPABILITIES";

// Work that hangs as another user must be ended under the capabilities the
// service really has, not as full root: the test runs itself again under
// setpriv with the unit's bounding set (and once without CAP_KILL, where the
// child cannot be killed and the daemon must still not wait for it).
TEST(PrivilegeDroppingFileRunner, EndsHungWorkOfAnotherUserUnderTheUnitsCapabilities)
{
    const QByteArray inner = qgetenv(UnderCapabilitiesVariable);
    if (inner.isEmpty()) {
        ASSERT_EQ(::geteuid(), 0u) << "needs root to take another user's identity (CI runs as root)";
        const QString capabilities = unitCapabilities();
        ASSERT_FALSE(capabilities.isEmpty());
        QStringList withoutKillNames = capabilities.split(QLatin1Char(','));
        withoutKillNames.removeAll(QStringLiteral("kill"));
        const QString withoutKill = withoutKillNames.join(QLatin1Char(','));
        for (const auto& [set, mode] :
            {std::pair{capabilities, QStringLiteral("unit")}, {withoutKill, QStringLiteral("nokill")}}) {
            QStringList bounding;
            for (const QString& name : set.split(QLatin1Char(',')))
                bounding.append(QLatin1Char('+') + name);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(UnderCapabilitiesVariable), mode);
            platform::ProcessRequest request;
            request.program = QStringLiteral("setpriv");
            request.arguments = {QStringLiteral("--bounding-set=-all,") + bounding.join(QLatin1Char(',')),
                QStringLiteral("--inh-caps=-all"), QStringLiteral("--no-new-privs"),
                QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                QStringLiteral("--gtest_filter=PrivilegeDroppingFileRunner.EndsHungWork*")};
            request.environment = environment;
            request.timeoutMs = 60000;
            const platform::ProcessResult result = platform::processLauncher().run(request);
            EXPECT_TRUE(result.succeeded()) << mode.toStdString() << " under " << set.toStdString() << "\n"
                                            << result.standardOutput.toStdString() << result.standardError.toStdString()
                                            << result.errorString.toStdString();
        }
        return;
    }

    // Not full root: nothing beyond setuid (7), setgid (6) and kill (5).
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("CapEff:");
    ASSERT_GE(at, 0);
    const quint64 effective = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);
    EXPECT_EQ(effective & ~quint64((1 << 5) | (1 << 6) | (1 << 7)), 0u) << std::hex << effective;
    ASSERT_NE(effective & (1 << 7), 0u) << "the unit must let the daemon take a user's identity";

    PrivilegeDroppingFileRunner runner(200);
    const uid_t nobody = 65534;
    const PeerCredentials peer{1, nobody, nobody};
    const Account account{QStringLiteral("nobody"), QStringLiteral("/"), nobody, {nobody}};
    const auto started = std::chrono::steady_clock::now();
    const int result = runner.run(
        peer, account,
        [](char*, size_t, size_t*) {
            timespec pause{20, 0};
            ::nanosleep(&pause, nullptr);
            return 0;
        },
        nullptr);
    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "the daemon waited for the child";
    if (inner == "unit") {
        EXPECT_EQ(ownChildren(), QList<pid_t>{}) << "the hung child was not ended";
    }
}

} // namespace
} // namespace sorvi::powerhelper
