#include "support/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace vantrel::test {

namespace {

constexpr int kPollMs = 50;

sockaddr_in addressOf(const QString& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const QByteArray text = host == QLatin1String("localhost") ? QByteArray("127.0.0.1") : host.toLatin1();
    if (inet_pton(AF_INET, text.constData(), &address.sin_addr) != 1) {
        throw std::runtime_error("relay: not an IPv4 address: " + text.toStdString());
    }
    return address;
}

bool sendAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

struct LoopbackRelay::Link {
    int client = -1;
    int server = -1;
    bool closed = false; // guarded by the relay's mutex
};

LoopbackRelay::LoopbackRelay(const QString& listenHost, const QString& targetHost, int targetPort)
    : targetHost_(targetHost), targetPort_(targetPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("relay: no socket");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = addressOf(listenHost, 0);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackRelay::~LoopbackRelay()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& link : links_) {
            if (link->closed) continue;
            ::shutdown(link->client, SHUT_RDWR);
            ::shutdown(link->server, SHUT_RDWR);
        }
    }
    wake_.notify_all();
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listenFd_);
}

void LoopbackRelay::freeze()
{
    std::lock_guard lock(mutex_);
    frozen_ = true;
}

void LoopbackRelay::resume()
{
    {
        std::lock_guard lock(mutex_);
        frozen_ = false;
    }
    wake_.notify_all();
}

void LoopbackRelay::dropConnections()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& link : links_) {
            if (link->closed) continue;
            ::shutdown(link->client, SHUT_RDWR);
            ::shutdown(link->server, SHUT_RDWR);
        }
    }
    wake_.notify_all();
}

void LoopbackRelay::setRefusing(bool refusing)
{
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

int LoopbackRelay::open()
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& link : links_) n += link->closed ? 0 : 1;
    return n;
}

void LoopbackRelay::cutAfter(int pass, bool reachServer)
{
    std::lock_guard lock(mutex_);
    passBeforeCut_ = pass;
    cutReachesServer_ = reachServer;
}

LoopbackRelay::Cut LoopbackRelay::takeCut()
{
    int left = repliesToCut_.load();
    while (left > 0) {
        if (repliesToCut_.compare_exchange_weak(left, left - 1)) return Cut::afterServer;
    }
    std::lock_guard lock(mutex_);
    if (passBeforeCut_ < 0) return Cut::none;
    if (passBeforeCut_-- > 0) return Cut::none;
    return cutReachesServer_ ? Cut::afterServer : Cut::beforeServer;
}

void LoopbackRelay::acceptLoop()
{
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd listening{listenFd_, POLLIN, 0};
        if (::poll(&listening, 1, kPollMs) <= 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        bool refusing = false;
        {
            std::lock_guard lock(mutex_);
            refusing = refusing_;
        }
        if (refusing) {
            ::close(client);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = addressOf(targetHost_, targetPort_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = server;
        ++accepted_;
        std::lock_guard lock(mutex_);
        links_.push_back(link);
        threads_.emplace_back([this, link] { pump(link); });
    }
}

void LoopbackRelay::pump(std::shared_ptr<Link> link)
{
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        {
            // While frozen nothing is read, so nothing moves either way; a
            // drop or the end of the relay still closes the link.
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !frozen_ || stopping_; });
            if (stopping_) break;
        }
        std::array<pollfd, 2> fds{pollfd{link->client, POLLIN, 0}, pollfd{link->server, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), kPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        {
            std::lock_guard lock(mutex_);
            // Frozen while polling: leave the bytes where they are.
            if (frozen_) continue;
        }
        bool open = true;
        for (int side = 0; side < 2 && open; ++side) {
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = side == 0 ? link->client : link->server;
            const int to = side == 0 ? link->server : link->client;
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            const Cut cut = got > 0 && side == 0 ? takeCut() : Cut::none;
            if (got > 0 && side == 0) ++requests_;
            open = got > 0 && (cut == Cut::beforeServer || sendAll(to, buffer.data(), got));
            if (open && cut != Cut::none) {
                // Reset, not a clean close: the client learns nothing of the reply.
                const linger reset{1, 0};
                ::setsockopt(link->client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                open = false;
                break;
            }
        }
        if (!open) break;
    }
    std::lock_guard lock(mutex_);
    link->closed = true;
    ::close(link->client);
    ::close(link->server);
}

} // namespace vantrel::test
