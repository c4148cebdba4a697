#pragma once

#include "Automation/PowerHelperRegistrar.h"

#include <QList>
#include <QMutex>
#include <QThread>

namespace sorvi::test {

// Answers the statuses it is given, first to last (the last one repeats),
// and registers with the given outcome; remembers on which threads it was
// asked.
class FakePowerHelperRegistrar final : public PowerHelperRegistrar
{
public:
    explicit FakePowerHelperRegistrar(
        QList<PowerHelperServiceStatus> answers, std::optional<PowerHelperRegistrationError> outcome = std::nullopt)
        : statuses(std::move(answers))
        , registration(std::move(outcome))
    { }

    PowerHelperServiceStatus status() override
    {
        QMutexLocker lock(&mutex);
        threads.append(QThread::currentThread());
        return statuses.size() > 1 ? statuses.takeFirst() : statuses.value(0, PowerHelperServiceStatus::unknown);
    }
    std::optional<PowerHelperRegistrationError> registerService() override
    {
        QMutexLocker lock(&mutex);
        threads.append(QThread::currentThread());
        ++registrations;
        return registration;
    }
    QString installInstructions(bool installFirst) const override
    {
        return installFirst ? QStringLiteral("sudo install-first\nsudo install-the-helper")
                            : QStringLiteral("sudo install-the-helper");
    }

    QMutex mutex;
    QList<PowerHelperServiceStatus> statuses;
    std::optional<PowerHelperRegistrationError> registration;
    QList<QThread*> threads;
    int registrations = 0;
};

} // namespace sorvi::test
