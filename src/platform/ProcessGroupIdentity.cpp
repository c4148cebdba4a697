#include "platform/ProcessGroupIdentity.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::platform {
namespace {

struct ProcessStat
{
    qint64 pid = 0;
    qint64 groupID = 0;
    quint64 startTicks = 0;
    bool zombie = false;
};

QString currentBootID()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// /proc/<pid>/stat of a process of this user; the name in parentheses may
// hold anything, so the fields are counted from its closing parenthesis.
std::optional<ProcessStat> readStat(qint64 pid)
{
    const QByteArray path = QByteArrayLiteral("/proc/") + QByteArray::number(pid);
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    QFile file(QString::fromLatin1(path + "/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state (field 3), ppid, pgrp (5) ... starttime (22).
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool groupOk = false;
    bool startOk = false;
    ProcessStat stat;
    stat.pid = pid;
    stat.zombie = fields[0] == "Z" || fields[0] == "X";
    stat.groupID = fields[2].toLongLong(&groupOk);
    stat.startTicks = fields[19].toULongLong(&startOk);
    if (!groupOk || !startOk)
        return std::nullopt;
    return stat;
}

QList<qint64> processIDs()
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric)
            found.append(pid);
    }
    return found;
}

bool environmentHolds(qint64 pid, const QByteArray& entry)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray block = file.readAll();
    for (qsizetype at = 0; at < block.size();) {
        qsizetype end = block.indexOf('\0', at);
        if (end < 0)
            end = block.size();
        if (end - at == entry.size()
            && std::memcmp(block.constData() + at, entry.constData(), size_t(entry.size())) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// What is left of the group and of the processes carrying its tag.
struct Leftover
{
    bool group = false; // the group still has live members
    QList<qint64> tagged;

    bool isEmpty() const { return !group && tagged.isEmpty(); }
};

Leftover leftover(const ProcessGroupIdentity& identity)
{
    Leftover left;
    if (identity.groupID <= 1 || identity.bootID.isEmpty() || identity.bootID != currentBootID())
        return left;
    const QByteArray tag = identity.environmentTag.toUtf8();
    bool otherGroup = false;
    const qint64 self = ::getpid();
    for (const qint64 pid : processIDs()) {
        const auto stat = readStat(pid);
        if (!stat || stat->zombie || pid == self)
            continue;
        // A number is only reused for a group once the old group is empty;
        // a leader that is not the recorded one means a new group.
        if (stat->groupID == identity.groupID) {
            if (pid == identity.groupID && stat->startTicks != identity.leaderStartTicks)
                otherGroup = true;
            else
                left.group = true;
        } else if (!tag.isEmpty() && environmentHolds(pid, tag)) {
            left.tagged.append(pid);
        }
    }
    if (otherGroup)
        left.group = false;
    return left;
}

void signalLeftover(const ProcessGroupIdentity& identity, const Leftover& left, int signal)
{
    if (left.group)
        ::kill(pid_t(-identity.groupID), signal);
    for (const qint64 pid : left.tagged)
        ::kill(pid_t(pid), signal);
}

} // namespace

std::optional<quint64> processStartTicks(qint64 pid)
{
    const auto stat = readStat(pid);
    if (!stat || stat->zombie)
        return std::nullopt;
    return stat->startTicks;
}

std::optional<ProcessGroupIdentity> processGroupIdentity(qint64 leaderPid)
{
    const auto stat = readStat(leaderPid);
    if (!stat || stat->zombie || stat->groupID != leaderPid)
        return std::nullopt;
    return ProcessGroupIdentity{leaderPid, stat->startTicks, currentBootID(), {}};
}

QList<qint64> processesWithEnvironmentEntry(const QString& entry)
{
    QList<qint64> found;
    const QByteArray tag = entry.toUtf8();
    if (tag.isEmpty())
        return found;
    const qint64 self = ::getpid();
    for (const qint64 pid : processIDs()) {
        const auto stat = readStat(pid);
        if (stat && !stat->zombie && pid != self && environmentHolds(pid, tag))
            found.append(pid);
    }
    return found;
}

void killProcessesWithEnvironmentEntry(const QString& entry)
{
    for (const qint64 pid : processesWithEnvironmentEntry(entry))
        ::kill(pid_t(pid), SIGKILL);
}

bool processGroupStillExists(const ProcessGroupIdentity& identity) { return !leftover(identity).isEmpty(); }

bool stopLeftoverProcessGroup(const ProcessGroupIdentity& identity, int graceMs)
{
    Leftover left = leftover(identity);
    if (left.isEmpty())
        return false;
    signalLeftover(identity, left, SIGTERM);
    QDeadlineTimer deadline(graceMs);
    while (!deadline.hasExpired()) {
        left = leftover(identity);
        if (left.isEmpty())
            return true;
        QThread::msleep(20);
    }
    signalLeftover(identity, leftover(identity), SIGKILL);
    return true;
}

} // namespace sorvi::platform
