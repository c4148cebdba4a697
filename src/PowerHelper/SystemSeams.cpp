#include "PowerHelper/SystemSeams.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace sorvi::powerhelper {

std::optional<PeerCredentials> KernelPeerCredentials::credentials(int socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials
        || credentials.pid <= 0)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

SystemAccountDirectory::SystemAccountDirectory(QString allowedGroup, QString loginDefsPath)
    : m_allowedGroup(std::move(allowedGroup))
{
    QFile file(loginDefsPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression setting(QStringLiteral("^\\s*(UID_MIN|UID_MAX)\\s+(\\d+)\\s*$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = setting.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const uint value = match.captured(2).toUInt(&ok);
        if (!ok)
            continue;
        if (match.captured(1) == QLatin1String("UID_MIN"))
            m_uidMin = value;
        else
            m_uidMax = value;
    }
}

std::optional<Account> SystemAccountDirectory::account(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    Account result{QString::fromLocal8Bit(entry.pw_name), QString::fromLocal8Bit(entry.pw_dir), entry.pw_gid, {}};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
            count = 0;
    }
    groups.resize(static_cast<size_t>(count));
    if (groups.empty())
        groups.push_back(entry.pw_gid);
    result.groups = std::move(groups);
    return result;
}

bool SystemAccountDirectory::isSystemAccount(uid_t uid) { return uid < m_uidMin || uid > m_uidMax; }

bool SystemAccountDirectory::isAllowed(const Account& account)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    const QByteArray name = m_allowedGroup.toLocal8Bit();
    if (::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    for (gid_t gid : account.groups) {
        if (gid == found->gr_gid)
            return true;
    }
    return false;
}

ProcProcessInspector::ProcProcessInspector(QString procRoot)
    : m_procRoot(std::move(procRoot))
{ }

std::optional<ProcessIdentity> ProcProcessInspector::inspect(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString folder = m_procRoot + QLatin1Char('/') + QString::number(pid);
    QFile stat(folder + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses; fields resume after
    // the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X" || fields.at(0) == "x")
        return std::nullopt;
    bool ok = false;
    const quint64 startTime = fields.at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    QFile status(folder + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& entry : status.readAll().split('\n')) {
        if (!entry.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = entry.mid(4).simplified().split(' ');
        const uint uid = ids.value(0).toUInt(&ok);
        if (!ok)
            return std::nullopt;
        return ProcessIdentity{static_cast<uid_t>(uid), startTime};
    }
    return std::nullopt;
}

namespace {

bool writeAll(int fd, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t count = ::write(fd, bytes, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr size_t OutputCapacity = 512;

// A child killed while stuck in the kernel (a hung home folder) ends only
// when its system call returns: waiting for it without a bound would stall
// the daemon for every user.
constexpr int ReapGraceMs = 1000;

// Closes every descriptor from `from` up to and including `to`; after fork,
// so system calls only. `limit` is one past the highest possible descriptor.
void closeDescriptors(unsigned from, unsigned to, unsigned limit)
{
    if (from > to)
        return;
    if (::close_range(from, to, 0) == 0)
        return;
    for (unsigned fd = from; fd <= to && fd < limit; ++fd)
        ::close(static_cast<int>(fd));
}

bool reaped(pid_t child)
{
    for (;;) {
        const pid_t result = ::waitpid(child, nullptr, WNOHANG);
        if (result < 0 && errno == EINTR)
            continue;
        // Gone already (ECHILD) counts as reaped.
        return result != 0;
    }
}

} // namespace

PrivilegeDroppingFileRunner::PrivilegeDroppingFileRunner(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{ }

int PrivilegeDroppingFileRunner::run(
    const PeerCredentials& peer, const Account& account, const Work& work, std::string* output)
{
    const uid_t self = ::geteuid();
    if (self != 0 && self != peer.uid)
        return EPERM;
    const bool switchIdentity = self == 0;
    // Children that outlived their grace before are collected once they end.
    std::erase_if(m_unreaped, reaped);
    // Everything the child needs is prepared here: after fork it may only
    // make system calls.
    const std::vector<gid_t> groups = account.groups.empty() ? std::vector<gid_t>{peer.gid} : account.groups;
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const unsigned descriptorLimit = openMax > 0 && openMax < 1 << 20 ? static_cast<unsigned>(openMax) : 1u << 20;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return saved;
    }
    if (child == 0) {
        // The child never execs, so close-on-exec does not help: what it
        // keeps of the daemon's listening socket and client connections
        // would hold them open (a client sees its end only when the child
        // ends). It keeps standard input, output and error and its pipe.
        ::close(pipeFds[0]);
        const unsigned keep = static_cast<unsigned>(pipeFds[1]);
        if (keep < 3) {
            closeDescriptors(3, ~0u, descriptorLimit);
        } else {
            closeDescriptors(3, keep - 1, descriptorLimit);
            closeDescriptors(keep + 1, ~0u, descriptorLimit);
        }
        int result = 0;
        if (switchIdentity) {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(peer.gid, peer.gid, peer.gid) != 0
                || ::setresuid(peer.uid, peer.uid, peer.uid) != 0)
                result = errno ? errno : EPERM;
            else if (::getuid() != peer.uid || ::geteuid() != peer.uid || ::getegid() != peer.gid)
                result = EPERM;
        }
        char buffer[OutputCapacity];
        size_t length = 0;
        if (result == 0) {
            ::umask(022);
            result = work(buffer, sizeof buffer, &length);
        }
        const quint32 header[2] = {static_cast<quint32>(result), static_cast<quint32>(length)};
        if (writeAll(pipeFds[1], header, sizeof header) && length > 0)
            writeAll(pipeFds[1], buffer, length);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string received;
    bool timedOut = false;
    const qint64 deadline = monotonicMs() + m_timeoutMs;
    for (;;) {
        const qint64 remaining = deadline - monotonicMs();
        if (remaining <= 0) {
            timedOut = true;
            break;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char chunk[256];
        const ssize_t count = ::read(pipeFds[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received.append(chunk, static_cast<size_t>(count));
        if (received.size() > OutputCapacity + 8)
            break;
    }
    ::close(pipeFds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    const qint64 reapDeadline = monotonicMs() + ReapGraceMs;
    bool ended = reaped(child);
    while (!ended && monotonicMs() < reapDeadline) {
        timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        ended = reaped(child);
    }
    if (!ended)
        m_unreaped.push_back(child);
    if (timedOut)
        return ETIMEDOUT;
    quint32 header[2] = {0, 0};
    if (received.size() < sizeof header)
        return EIO;
    std::memcpy(header, received.data(), sizeof header);
    if (header[1] != received.size() - sizeof header)
        return EIO;
    if (output)
        *output = received.substr(sizeof header);
    return static_cast<int>(header[0]);
}

int InProcessFileRunner::run(const PeerCredentials&, const Account&, const Work& work, std::string* output)
{
    char buffer[OutputCapacity];
    size_t length = 0;
    const int result = work(buffer, sizeof buffer, &length);
    if (output)
        output->assign(buffer, length);
    return result;
}

} // namespace sorvi::powerhelper
