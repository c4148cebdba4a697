#pragma once

#include "Common/AppLog.h"

#include <QFile>
#include <QString>

namespace sorvi::test {

// Reads what the app log gained since the mark.
class LogWatch
{
public:
    LogWatch()
    {
        AppLog::flush();
        m_start = QFile(AppLog::logFileURL()).size();
    }
    QString text() const
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString& needle) const { return int(text().count(needle)); }

private:
    qint64 m_start = 0;
};

} // namespace sorvi::test
