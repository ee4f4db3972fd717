#pragma once
// A loopback TCP relay in front of a server: lets a test see when a client
// closes its connection, and make the server "go away" at a chosen moment.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace vantrel::test {

class TcpForwarder : public QObject {
    Q_OBJECT
public:
    TcpForwarder(QString host, quint16 port, QObject* parent = nullptr);
    quint16 port() const { return port_; }
    // Client connections accepted so far, and those still open.
    int accepted() const { return accepted_; }
    int open() const;
    // Stops listening and drops every relayed connection.
    void shutDown();

private:
    void accept();

    QTcpServer server_;
    QString host_;
    quint16 targetPort_;
    quint16 port_ = 0;
    int accepted_ = 0;
    QList<QPointer<QTcpSocket>> clients_;
    QList<QPointer<QTcpSocket>> upstreams_;
};

} // namespace vantrel::test
