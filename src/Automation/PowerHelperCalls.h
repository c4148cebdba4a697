#pragma once

#include "Automation/SorviPowerHelperClient.h"
#include "Common/SerialQueue.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace sorvi {

// What the application asks of the power helper; the real one is the
// client, tests give their own. Calls block their thread.
class PowerHelperBackend
{
public:
    virtual ~PowerHelperBackend() = default;
    // Throws SorviPowerHelperClient::HelperError.
    virtual void startSession(qint32 processID, const QString& sessionID) = 0;
    // Errors are dropped.
    virtual void stopSession(const QString& sessionID) = 0;
};

class SystemPowerHelperBackend final : public PowerHelperBackend
{
public:
    void startSession(qint32 processID, const QString& sessionID) override
    {
        SorviPowerHelperClient::startClosedLidSleepSession(processID, sessionID);
    }
    void stopSession(const QString& sessionID) override { stopClosedLidSleepSessionViaHelper(sessionID); }
};

// Every helper call of the application, one at a time in the order asked,
// on a worker of its own: a stop never overtakes its start. A stop asked for
// while its start still waits in the queue cancels both; one asked for
// while the start is under way follows it at once.
class PowerHelperCalls
{
public:
    struct StartResult
    {
        enum class Outcome { started, failed, cancelled };
        Outcome outcome = Outcome::started;
        std::optional<SorviPowerHelperClient::HelperError> error;
    };
    using StartCompletion = std::function<void(const StartResult&)>;

    explicit PowerHelperCalls(PowerHelperBackend* backend = nullptr);
    ~PowerHelperCalls();

    // The completion runs on context's thread, and not at all once context
    // is gone.
    void start(qint32 processID, const QString& sessionID, QObject* context, StartCompletion completion);
    void stop(const QString& sessionID);

    // Waits until every call asked for so far has been made.
    void drain() { m_queue.drain(); }

    // The process-wide instance (over the real helper) or the one a test
    // installed (nullptr restores).
    static PowerHelperCalls& shared();
    static void setShared(PowerHelperCalls* calls);

private:
    std::unique_ptr<PowerHelperBackend> m_ownBackend;
    PowerHelperBackend* m_backend;
    std::mutex m_mutex;
    QSet<QString> m_waitingStarts;
    QSet<QString> m_cancelledStarts;
    SerialQueue m_queue{QStringLiteral("ink.talvo.sorvi.power-helper")};
};

} // namespace sorvi
