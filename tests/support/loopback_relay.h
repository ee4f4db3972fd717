#pragma once
// A TCP relay on loopback between a client and a server, for tests of what
// the client does when the network misbehaves. It forwards bytes both ways
// until told to freeze: then it stops forwarding (and accepts new connections
// without forwarding them either) while keeping every connection open, as a
// network that silently drops packets would. It can resume, and it can drop
// its connections, which the client sees as the server closing them.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::test {

class LoopbackRelay {
public:
    // Listens on `listenHost` (an IPv4 address) on a free port and forwards
    // to `targetHost`:`targetPort`. Throws std::runtime_error when it cannot listen.
    LoopbackRelay(const QString& listenHost, const QString& targetHost, int targetPort);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int port() const { return port_; }

    void freeze();
    void resume();
    // Closes every connection open now, both ways.
    void dropConnections();
    // While refusing, a new connection is closed as soon as it is accepted,
    // as by a server that is down.
    void setRefusing(bool refusing);
    // The next `count` requests reach the server, and then the client's
    // connection is reset at once: the request may be carried out, but its
    // answer is lost on the way.
    void cutReplies(int count) { repliesToCut_ = count; }
    // Requests forwarded so far (reads from a client, each normally one
    // request of the protocol, as its client waits for the answer).
    int requests() const { return requests_.load(); }
    // The next `pass` requests are forwarded as usual; the one after them
    // reaches the server (`reachServer`) or is dropped, and the client's
    // connection is reset at once either way.
    void cutAfter(int pass, bool reachServer);
    // Connections accepted so far, and those still open.
    int accepted() const { return accepted_.load(); }
    int open();

private:
    struct Link;
    void acceptLoop();
    void pump(std::shared_ptr<Link> link);
    enum class Cut { none, afterServer, beforeServer };
    // What to do with the request just read.
    Cut takeCut();

    QString targetHost_;
    int targetPort_ = 0;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> repliesToCut_{0};
    std::atomic<int> requests_{0};
    // cutAfter's count of requests still to pass; -1: none planned.
    int passBeforeCut_ = -1;
    bool cutReachesServer_ = true;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool frozen_ = false;
    bool refusing_ = false;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace vantrel::test
