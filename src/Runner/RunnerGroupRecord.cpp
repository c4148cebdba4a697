#include "Runner/RunnerGroupRecord.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/FileIO.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace sorvi::RunnerGroupRecord {

QString fileURL() { return appSupportDirectory() + QStringLiteral("/runner_group.json"); }

Entry entryOfThisApplication(const platform::ProcessGroupIdentity& group)
{
    const qint64 self = QCoreApplication::applicationPid();
    return {group, self, platform::processStartTicks(self).value_or(0)};
}

void save(const Entry& entry)
{
    // Tick counts are written as text: JSON numbers lose them past 2^53.
    const QJsonObject object{{QStringLiteral("pgid"), entry.group.groupID},
        {QStringLiteral("start_ticks"), QString::number(entry.group.leaderStartTicks)},
        {QStringLiteral("boot_id"), entry.group.bootID}, {QStringLiteral("env_tag"), entry.group.environmentTag},
        {QStringLiteral("app_pid"), entry.applicationPid},
        {QStringLiteral("app_start_ticks"), QString::number(entry.applicationStartTicks)}};
    writeFileAtomically(fileURL(), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void clear() { QFile::remove(fileURL()); }

namespace {

std::optional<Entry> read()
{
    const auto data = readWholeFile(fileURL(), nullptr, 4096);
    if (!data)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*data).object();
    bool ticksOk = false;
    bool appTicksOk = false;
    Entry entry;
    entry.group.groupID = object.value(QStringLiteral("pgid")).toInteger();
    entry.group.leaderStartTicks = object.value(QStringLiteral("start_ticks")).toString().toULongLong(&ticksOk);
    entry.group.bootID = object.value(QStringLiteral("boot_id")).toString();
    entry.group.environmentTag = object.value(QStringLiteral("env_tag")).toString();
    entry.applicationPid = object.value(QStringLiteral("app_pid")).toInteger();
    entry.applicationStartTicks = object.value(QStringLiteral("app_start_ticks")).toString().toULongLong(&appTicksOk);
    if (entry.group.groupID <= 1 || !ticksOk || !appTicksOk || entry.group.bootID.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace

std::optional<Entry> load()
{
    // Read at start-up, before this instance launches a child of its own.
    removeInterruptedWrites(fileURL(), QStringLiteral("[Runner] "));
    return read();
}

bool stopLeftover(const std::optional<Entry>& recorded, int graceMs)
{
    if (!recorded)
        return false;
    // The instance that launched it still runs it.
    if (recorded->applicationPid > 0
        && platform::processStartTicks(recorded->applicationPid) == recorded->applicationStartTicks)
        return false;
    const bool stopped = platform::stopLeftoverProcessGroup(recorded->group, graceMs);
    // Unless a run of this instance has recorded its own group meanwhile.
    if (const auto now = read(); now && now->group == recorded->group)
        clear();
    if (!stopped)
        return false;
    AppLog::write(
        QStringLiteral("[Runner] Stopped process group %1 left by an earlier instance.").arg(recorded->group.groupID));
    return true;
}

} // namespace sorvi::RunnerGroupRecord
