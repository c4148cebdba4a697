#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

namespace sorvi::test {

// True when no live process has this id: absent, or a zombie waiting for a
// parent that is not us.
inline bool processIsGone(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' || line.at(close + 2) == 'X';
}

inline bool waitForProcessGone(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!processIsGone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// True when no live process is left in the group: members that are zombies
// waiting for a parent that is not us (an init that reaps late) count as gone.
inline bool processGroupIsGone(qint64 pgid)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile status(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = status.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // After the command: state, parent, group.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields[2].toLongLong() != pgid)
            continue;
        if (fields[0] != "Z" && fields[0] != "X")
            return false;
    }
    return true;
}

inline bool waitForProcessGroupGone(qint64 pgid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!processGroupIsGone(pgid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace sorvi::test
