#include "platform/ToolPaths.h"

#include <QHash>
#include <QMutex>
#include <QStandardPaths>

namespace sorvi::platform {
namespace {
QMutex mutex;
QHash<QString, QString> overrides;
} // namespace

QString toolPath(const QString& name)
{
    {
        QMutexLocker lock(&mutex);
        const auto it = overrides.constFind(name);
        if (it != overrides.constEnd())
            return *it;
    }
    if (name.startsWith(QLatin1Char('/')))
        return name;
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStringLiteral("/usr/bin/") + name : found;
}

void setToolPathOverride(const QString& name, std::optional<QString> path)
{
    QMutexLocker lock(&mutex);
    if (path)
        overrides.insert(name, *path);
    else
        overrides.remove(name);
}

} // namespace sorvi::platform
