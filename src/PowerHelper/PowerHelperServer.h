#pragma once

#include "PowerHelper/HelperSeams.h"
#include "PowerHelper/PowerHelperService.h"

#include <QLocalServer>
#include <QObject>

namespace sorvi::powerhelper {

// The daemon's socket: one request line in, one reply line out, then the
// connection is closed. A peer that sends nothing within the time limit, a
// line that is too long or too many connections at once are cut off.
class PowerHelperServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int requestTimeoutMs = 5000;
        int maxConnections = 32;
    };

    PowerHelperServer(
        PowerHelperService& service, PeerCredentialSource& credentials, Limits limits, QObject* parent = nullptr);
    PowerHelperServer(PowerHelperService& service, PeerCredentialSource& credentials, QObject* parent = nullptr)
        : PowerHelperServer(service, credentials, Limits{}, parent)
    { }

    // A socket handed over by systemd.
    bool listen(qintptr socketDescriptor);
    // A socket of its own at path (test mode), for the owner only.
    bool listen(const QString& path);
    QString errorString() const { return m_server.errorString(); }

private:
    void accept();
    void serve(QLocalSocket* socket);

    PowerHelperService& m_service;
    PeerCredentialSource& m_credentials;
    Limits m_limits;
    QLocalServer m_server;
    int m_open = 0;
};

} // namespace sorvi::powerhelper
