#include "tcp_forwarder.h"

namespace vantrel::test {

TcpForwarder::TcpForwarder(QString host, quint16 port, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_targetPort(port)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpForwarder::accept);
    if (m_server.listen(QHostAddress::LocalHost, 0)) m_port = m_server.serverPort();
}

int TcpForwarder::open() const
{
    int n = 0;
    for (const auto& client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void TcpForwarder::accept()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        ++m_accepted;
        auto* upstream = new QTcpSocket(this);
        client->setParent(this);
        m_clients.append(client);
        m_upstreams.append(upstream);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) {
            client->disconnectFromHost();
        });
        upstream->connectToHost(m_host, m_targetPort);
    }
}

void TcpForwarder::shutDown()
{
    m_server.close();
    for (const auto& socket : m_clients)
        if (socket) socket->abort();
    for (const auto& socket : m_upstreams)
        if (socket) socket->abort();
}

} // namespace vantrel::test
