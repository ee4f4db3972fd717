#pragma once
// A loopback HTTP endpoint that answers every request with a 200 header and
// then `chunk` again and again, every `everyMs`: bytes without end, or a byte
// now and then, as a broken proxy might. With `once`, it sends `chunk` a
// single time and closes the connection: a whole reply of the tester's making.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace vantrel::test {

class TricklingEndpoint : public QObject {
public:
    TricklingEndpoint(QByteArray chunk, int everyMs, bool once = false) : chunk_(std::move(chunk))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this, once] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
                if (once) {
                    // Answered once the whole request is in: a socket closed
                    // with unread bytes is reset, and a reset drops what the
                    // peer has not read yet.
                    auto request = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, header] {
                        request->append(socket->readAll());
                        if (!request->contains("\r\n\r\n") || socket->property("answered").toBool()) return;
                        socket->setProperty("answered", true);
                        socket->write(header + chunk_);
                        socket->disconnectFromHost();
                    });
                    continue;
                }
                // The request is read and dropped, so that closing never resets it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
                socket->write(header);
                sockets_.append(socket);
            }
        });
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            for (QTcpSocket* socket : sockets_)
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (8 << 20))
                    socket->write(chunk_);
        });
        if (!once) timer_.start(everyMs);
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    // Connections made so far, and those the peer has not closed yet
    // (without `once`).
    int connections() const { return int(sockets_.size()); }
    int openConnections() const
    {
        int open = 0;
        for (QTcpSocket* socket : sockets_) open += socket->state() == QAbstractSocket::ConnectedState;
        return open;
    }

private:
    QTcpServer server_;
    QTimer timer_;
    QByteArray chunk_;
    QList<QTcpSocket*> sockets_;
};

} // namespace vantrel::test
