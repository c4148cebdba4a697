#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

class QLocalServer;

namespace sorvi::test {

// A stand-in for the power helper daemon on its own thread, so a blocking
// client can talk to it. Every connection gets the current behaviour.
class FakePowerHelperServer
{
public:
    enum class Behaviour { answerOk, refuse, staySilent, closeEarly, replyLate, answerGarbage };

    explicit FakePowerHelperServer(QString socketPath);
    ~FakePowerHelperServer();

    void setBehaviour(Behaviour behaviour, QString refusal = {}, int delayMs = 0);
    // The request lines received so far.
    QList<QByteArray> requests() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    QThread m_thread;
    QObject* m_context = nullptr;
    QLocalServer* m_server = nullptr;
};

} // namespace sorvi::test
