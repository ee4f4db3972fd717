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
    quint16 port() const { return m_port; }
    // Client connections accepted so far, and those still open.
    int accepted() const { return m_accepted; }
    int open() const;
    // Stops listening and drops every relayed connection.
    void shutDown();

private:
    void accept();

    QTcpServer m_server;
    QString m_host;
    quint16 m_targetPort;
    quint16 m_port = 0;
    int m_accepted = 0;
    QList<QPointer<QTcpSocket>> m_clients;
    QList<QPointer<QTcpSocket>> m_upstreams;
};

} // namespace vantrel::test
