#pragma once

#include "Automation/PowerHelperCalls.h"
#include "platform/dbus/NetworkPathMonitor.h"
#include "platform/dbus/PowerStatus.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>

#include <atomic>

namespace sorvi::test {

class FakePowerStatus final : public platform::PowerStatus
{
public:
    std::atomic<bool> portable = true;
    std::optional<bool> adapter = true;
    std::optional<bool> lowPower = false;
    std::optional<bool> lidBlocked = false;
    std::atomic<int> adapterReads = 0;
    std::atomic<int> lowPowerReads = 0;

    bool isPortableMachine() override { return portable; }
    std::optional<bool> onPowerAdapter() override
    {
        ++adapterReads;
        QMutexLocker lock(&mutex);
        return adapter;
    }
    std::optional<bool> lowPowerModeEnabled() override
    {
        ++lowPowerReads;
        QMutexLocker lock(&mutex);
        return lowPower;
    }
    std::optional<bool> lidSleepBlocked() override
    {
        QMutexLocker lock(&mutex);
        return lidBlocked;
    }
    void set(std::optional<bool> FakePowerStatus::*field, std::optional<bool> value)
    {
        QMutexLocker lock(&mutex);
        this->*field = value;
    }

    QMutex mutex;
};

// A network path the test switches by hand.
class FakeNetworkPathMonitor final : public platform::NetworkPathMonitor
{
public:
    static inline FakeNetworkPathMonitor* current = nullptr;
    static inline int created = 0;
    FakeNetworkPathMonitor()
    {
        current = this;
        ++created;
    }
    ~FakeNetworkPathMonitor() override
    {
        if (current == this)
            current = nullptr;
    }
    void start() override { running = true; }
    void stop() override { running = false; }
    void report(bool satisfied) { emit pathChanged(satisfied); }
    bool running = false;
};

// Records helper calls in order; a start can be held until released, and
// can fail with a given error.
class FakeHelperBackend final : public PowerHelperBackend
{
public:
    void startSession(qint32 processID, const QString& sessionID) override
    {
        record(QStringLiteral("start %1 %2").arg(processID).arg(sessionID));
        if (holdStarts)
            released.acquire();
        QMutexLocker lock(&mutex);
        if (failure)
            throw *failure;
    }
    void stopSession(const QString& sessionID) override { record(QStringLiteral("stop ") + sessionID); }

    QStringList calls() const
    {
        QMutexLocker lock(&mutex);
        return m_calls;
    }
    void failWith(std::optional<SorviPowerHelperClient::HelperError> error)
    {
        QMutexLocker lock(&mutex);
        failure = std::move(error);
    }

    std::atomic<bool> holdStarts = false;
    QSemaphore released;

private:
    void record(const QString& call)
    {
        QMutexLocker lock(&mutex);
        m_calls.append(call);
    }
    mutable QMutex mutex;
    QStringList m_calls;
    std::optional<SorviPowerHelperClient::HelperError> failure;
};

} // namespace sorvi::test
