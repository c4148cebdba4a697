#include "platform/ProcessGroupIdentity.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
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

// Live members of the group; empty when it is not that group any more.
QList<qint64> members(const ProcessGroupIdentity& identity)
{
    if (identity.groupID <= 1 || identity.bootID.isEmpty() || identity.bootID != currentBootID())
        return {};
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const auto stat = readStat(pid);
        if (!stat || stat->zombie || stat->groupID != identity.groupID)
            continue;
        // A number is only reused for a group once the old group is empty;
        // a leader that is not the recorded one means a new group.
        if (pid == identity.groupID && stat->startTicks != identity.leaderStartTicks)
            return {};
        found.append(pid);
    }
    return found;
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
    return ProcessGroupIdentity{leaderPid, stat->startTicks, currentBootID()};
}

bool processGroupStillExists(const ProcessGroupIdentity& identity) { return !members(identity).isEmpty(); }

bool stopLeftoverProcessGroup(const ProcessGroupIdentity& identity, int graceMs)
{
    if (members(identity).isEmpty())
        return false;
    ::kill(pid_t(-identity.groupID), SIGTERM);
    QDeadlineTimer deadline(graceMs);
    while (!deadline.hasExpired()) {
        if (members(identity).isEmpty())
            return true;
        QThread::msleep(20);
    }
    if (!members(identity).isEmpty())
        ::kill(pid_t(-identity.groupID), SIGKILL);
    return true;
}

} // namespace sorvi::platform
