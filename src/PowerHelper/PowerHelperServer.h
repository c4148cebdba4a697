#pragma once

#include "PowerHelper/HelperSeams.h"
#include "PowerHelper/PowerHelperService.h"

#include <QLocalServer>
#include <QObject>

#include <map>

namespace sorvi::powerhelper {

// The daemon's socket: one request line in, one reply line out, then the
// connection is closed. A peer that sends nothing within the time limit, a
// line that is too long or too many connections at once, in all or of one
// user, are cut off.
class PowerHelperServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int requestTimeoutMs = 5000;
        int maxConnections = 32;
        // So one user holding silent connections cannot keep the others out.
        int maxConnectionsPerUser = 4;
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
    void serve(QLocalSocket* socket, const std::optional<PeerCredentials>& peer);

    PowerHelperService& m_service;
    PeerCredentialSource& m_credentials;
    Limits m_limits;
    // Before the server: its connections count down here as it destroys them.
    int m_open = 0;
    std::map<uid_t, int> m_openPerUser;
    QLocalServer m_server;
};

} // namespace sorvi::powerhelper
