// firebase-emulator: a local, in-memory stand-in for the Cloud Firestore v1,
// Identity Toolkit v1, Secure Token and OAuth 2.0 token services.
#include <arpa/inet.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "server.h"

namespace {

void usage(std::FILE* out)
{
    std::fprintf(out,
        "usage: firebase-emulator [--host 127.0.0.1] [--port N] [--project ID]... [--seed FILE]\n"
        "                         [--trust-key KEYFILE]... [--api-key KEY] [--token-lifetime SECONDS]\n"
        "                         [--owner-field FIELD]\n");
}

bool isLoopback(const std::string& host)
{
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    emulator::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "firebase-emulator: %s needs a value\n", arg.c_str());
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            const std::string v = value();
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(
                    stderr, "firebase-emulator: --port needs a number from 0 to 65535, got \"%s\"\n", v.c_str());
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--project") {
            options.projects.push_back(value());
        } else if (arg == "--seed") {
            options.seedPath = value();
        } else if (arg == "--trust-key") {
            options.trustKeys.push_back(value());
        } else if (arg == "--api-key") {
            options.apiKey = value();
        } else if (arg == "--token-lifetime") {
            const std::string v = value();
            char* end = nullptr;
            const long long seconds = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || seconds < 1 || seconds > 86400) {
                std::fprintf(stderr, "firebase-emulator: --token-lifetime needs seconds from 1 to 86400, got \"%s\"\n",
                    v.c_str());
                return 2;
            }
            options.tokenLifetime = seconds;
        } else if (arg == "--owner-field") {
            options.ownerField = value();
            if (options.ownerField.empty()) {
                std::fprintf(stderr, "firebase-emulator: --owner-field needs a field name\n");
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "firebase-emulator: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (options.host == "localhost") options.host = "127.0.0.1";
    if (!isLoopback(options.host)) {
        std::fprintf(stderr,
            "firebase-emulator: refusing to listen on \"%s\": only loopback addresses (127.0.0.0/8, ::1, "
            "localhost) are allowed\n",
            options.host.c_str());
        return 2;
    }

    // An emulator started by a program (a test) ends with it, even when that
    // program dies without stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    // SIGINT and SIGTERM are taken by one thread that stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<emulator::EmulatorServer> server;
    try {
        server = std::make_unique<emulator::EmulatorServer>(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firebase-emulator: %s\n", e.what());
        return 2;
    }
    if (server->bind() <= 0) {
        std::fprintf(stderr, "firebase-emulator: cannot listen on %s port %d\n", options.host.c_str(), options.port);
        return 1;
    }
    std::thread waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        server->stop();
        // Idle keep-alive connections would hold the exit for the keep-alive
        // timeout: ending every connection of this process lets their
        // threads finish at once.
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                sockaddr_storage peer{};
                socklen_t peerLen = sizeof peer;
                if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
                if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) ::shutdown(fd, SHUT_RDWR);
            }
            closedir(dir);
        }
    });
    std::printf("ready %s\n", server->baseUrl().c_str());
    std::fflush(stdout);
    server->run();
    // run() also returns when listening fails; wake the waiter in that case.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
