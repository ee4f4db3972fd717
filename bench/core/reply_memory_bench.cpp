// The memory an endless HTTP reply costs before it is refused. A server on
// its own thread sends bytes as fast as loopback takes them, without end;
// the request goes through the app's one HTTP seam with its usual cap
// (httpLimits().maxReplyBytes). Reported: the process's peak resident size
// (the counter peak_rss_mb) next to its size before the first request (the
// floor, base_rss_mb), and the bytes the server sent before the client gave up.
// The run fails when the peak passes 200 MB.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/json_http.h"

namespace {

constexpr double kPeakLimitMb = 200;

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Answers each connection with a 200 header and then 1 MiB blocks until the
// peer goes away.
class EndlessServer {
public:
    EndlessServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    qint64 sent() const { return sent_; }

private:
    void serve()
    {
        const std::string block(1 << 20, ' ');
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const char header[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
            ssize_t n = ::send(client, header, sizeof header - 1, MSG_NOSIGNAL);
            while (n > 0 && !stopping_) {
                n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
                if (n > 0) sent_ += n;
            }
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

void BM_EndlessReplyPeakMemory(benchmark::State& state)
{
    EndlessServer server;
    const double base = peakRssMb();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/endless").arg(server.port()));
    bool refused = true;
    for (auto _ : state) {
        auto exchange = vantrel::exchangeHttp(vantrel::sharedNetworkAccessManager(), "GET", url, {}, {});
        const vantrel::HttpExchange out = QCoro::waitFor(std::move(exchange));
        refused = refused && out.failure == vantrel::HttpExchange::Failure::tooLarge;
    }
    const double peak = peakRssMb();
    state.counters["base_rss_mb"] = base;
    state.counters["peak_rss_mb"] = peak;
    state.counters["cap_mb"] = double(vantrel::httpLimits().maxReplyBytes) / (1 << 20);
    state.counters["server_sent_mb"] = double(server.sent()) / (1 << 20) / double(state.iterations());
    if (!refused) state.SkipWithError("the endless reply was not refused for its size");
    if (peak > kPeakLimitMb) {
        std::fprintf(stderr, "peak resident size %.1f MB (%.1f MB before)\n", peak, base);
        state.SkipWithError("the peak resident size passed 200 MB");
    }
}
BENCHMARK(BM_EndlessReplyPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
