#include "tcp_forwarder.h"

namespace vantrel::test {

TcpForwarder::TcpForwarder(QString host, quint16 port, QObject* parent)
    : QObject(parent), host_(std::move(host)), targetPort_(port)
{
    connect(&server_, &QTcpServer::newConnection, this, &TcpForwarder::accept);
    if (server_.listen(QHostAddress::LocalHost, 0)) port_ = server_.serverPort();
}

int TcpForwarder::open() const
{
    int n = 0;
    for (const auto& client : clients_)
        if (client && client->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void TcpForwarder::accept()
{
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        ++accepted_;
        auto* upstream = new QTcpSocket(this);
        client->setParent(this);
        clients_.append(client);
        upstreams_.append(upstream);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::errorOccurred, client,
            [client](QAbstractSocket::SocketError) { client->disconnectFromHost(); });
        upstream->connectToHost(host_, targetPort_);
    }
}

void TcpForwarder::shutDown()
{
    server_.close();
    for (const auto& socket : clients_)
        if (socket) socket->abort();
    for (const auto& socket : upstreams_)
        if (socket) socket->abort();
}

} // namespace vantrel::test
