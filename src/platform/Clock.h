#pragma once

#include <QDateTime>

namespace sorvi::platform {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// The process-wide clock; tests install their own and restore with nullptr.
Clock& clock();
void setClock(Clock* replacement);

} // namespace sorvi::platform
