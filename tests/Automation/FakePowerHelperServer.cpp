#include "FakePowerHelperServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QTimer>

namespace sorvi::test {

struct FakePowerHelperServer::State
{
    mutable QMutex mutex;
    Behaviour behaviour = Behaviour::answerOk;
    QString refusal;
    int delayMs = 0;
    QList<QByteArray> requests;
};

FakePowerHelperServer::FakePowerHelperServer(QString socketPath)
    : m_state(std::make_shared<State>())
{
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QLocalServer::removeServer(socketPath);
    QMetaObject::invokeMethod(
        m_context,
        [this, socketPath, state = m_state] {
            m_server = new QLocalServer;
            m_server->listen(socketPath);
            QObject::connect(m_server, &QLocalServer::newConnection, m_server, [server = m_server, state] {
                while (QLocalSocket* socket = server->nextPendingConnection()) {
                    auto buffer = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, state] {
                        buffer->append(socket->readAll());
                        const qsizetype end = buffer->indexOf('\n');
                        if (end < 0)
                            return;
                        QMutexLocker lock(&state->mutex);
                        state->requests.append(buffer->left(end));
                        const QByteArray ok = "{\"ok\":true,\"message\":\"\"}\n";
                        switch (state->behaviour) {
                        case Behaviour::answerOk:
                            socket->write(ok);
                            socket->flush();
                            break;
                        case Behaviour::refuse:
                            socket->write("{\"ok\":false,\"message\":\"" + state->refusal.toUtf8() + "\"}\n");
                            socket->flush();
                            break;
                        case Behaviour::staySilent:
                            break;
                        case Behaviour::closeEarly:
                            socket->write("{\"ok\":tr");
                            socket->flush();
                            socket->disconnectFromServer();
                            break;
                        case Behaviour::answerGarbage:
                            socket->write("{\"ok\":\"yes\"}\n");
                            socket->flush();
                            break;
                        case Behaviour::replyLate:
                            QTimer::singleShot(state->delayMs, socket, [socket, ok] {
                                socket->write(ok);
                                socket->flush();
                            });
                            break;
                        }
                    });
                    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

FakePowerHelperServer::~FakePowerHelperServer()
{
    QMetaObject::invokeMethod(
        m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void FakePowerHelperServer::setBehaviour(Behaviour behaviour, QString refusal, int delayMs)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->behaviour = behaviour;
    m_state->refusal = std::move(refusal);
    m_state->delayMs = delayMs;
}

QList<QByteArray> FakePowerHelperServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

} // namespace sorvi::test
