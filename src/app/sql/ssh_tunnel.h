#pragma once
// An SSH tunnel to a database server: a local port on 127.0.0.1 whose
// connections are forwarded, each through its own direct-tcpip channel of one
// SSH connection, to the database's host and port as the SSH server sees them.
//
// Opening connects, checks the server's host key, logs in and opens a first
// channel to the database, all on the caller's thread (it blocks; the SQL
// worker thread calls it). From then on one thread of the tunnel's own owns
// the libssh session (which is not thread-safe) and pumps every channel. The
// tunnel keeps its connection alive and notices when it breaks: its forwarded
// connections are closed then (their clients see a lost connection) and it
// reports itself dead. Destroying it stops and joins its thread and closes
// every socket.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/creds.h"

namespace vantrel {

// The two known-hosts files the server's key is looked up in: the user's own
// (OpenSSH's ~/.ssh/known_hosts; only read) and Vantrel's, in the data
// folder, which holds the keys the user accepted in Vantrel (written by
// acceptSSHHostKey). Either may be missing.
struct SSHKnownHosts {
    QString userFile;
    QString acceptedFile;

    // ~/.ssh/known_hosts and ssh_known_hosts in Vantrel's data folder.
    static SSHKnownHosts standard();
};

// A server's host key as shown to the user and written to a known-hosts file.
struct SSHHostKey {
    QString type;        // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString fingerprint; // "SHA256:" and the unpadded base64 of the key's SHA-256
    QString base64;      // the public key itself, as known-hosts files hold it
};

// Why a tunnel could not be opened.
class SSHTunnelError : public std::runtime_error {
public:
    enum class Kind {
        unreachable,     // no SSH connection to the server (refused, no route, timed out, not SSH)
        unknownHostKey,  // the server's key is in neither known-hosts file: ask the user
        changedHostKey,  // the server's key differs from the one known for it: refused
        authentication,  // the server refused the login
        channelRefused,  // the server would not forward to the database's host and port
        local,           // a failure on this machine (a key file, a socket)
    };
    SSHTunnelError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), kind(kind) { }

    Kind kind;
    // The server's key (unknownHostKey, changedHostKey), and for
    // changedHostKey the fingerprints of the keys known for that host.
    SSHHostKey serverKey;
    QStringList knownFingerprints;
    // The host and port the key belongs to, as acceptSSHHostKey takes them.
    QString host;
    int port = 0;
};

// Adds the key to `knownHosts.acceptedFile` for host and port (OpenSSH's
// format: "[host]:port type base64"; the bare host for port 22), making the
// file and its folder when missing. False with `error` set on failure.
bool acceptSSHHostKey(const SSHKnownHosts& knownHosts, const QString& host, int port, const SSHHostKey& key,
    QString* error = nullptr);

class SSHTunnel {
public:
    struct Options {
        SSHKnownHosts knownHosts = SSHKnownHosts::standard();
        // For the TCP connection, the SSH handshake, the login and each
        // channel's opening.
        std::chrono::milliseconds connectLimit{std::chrono::seconds(10)};
        // A keep-alive goes to the server after this much quiet; the TCP
        // connection's own keep-alive finds a peer that is gone.
        std::chrono::milliseconds keepAlive{std::chrono::seconds(15)};
    };

    // Opens a tunnel to targetHost:targetPort through the SSH server of
    // `settings`. Throws SSHTunnelError.
    static std::shared_ptr<SSHTunnel> open(
        const SSHSettings& settings, const QString& targetHost, int targetPort, const Options& options);
    static std::shared_ptr<SSHTunnel> open(const SSHSettings& settings, const QString& targetHost, int targetPort)
    {
        return open(settings, targetHost, targetPort, Options{});
    }

    ~SSHTunnel();
    SSHTunnel(const SSHTunnel&) = delete;
    SSHTunnel& operator=(const SSHTunnel&) = delete;

    // The local port (on 127.0.0.1) whose connections are forwarded.
    int localPort() const { return localPort_; }
    // False once the SSH connection broke; a dead tunnel accepts nothing.
    bool alive() const { return alive_.load(); }
    // Connections forwarded since the tunnel opened.
    std::uint64_t forwardedConnections() const { return forwarded_.load(); }

    struct Pump;

private:
    SSHTunnel() = default;

    std::unique_ptr<Pump> pump_;
    std::thread thread_;
    int localPort_ = 0;
    std::atomic<bool> alive_{true};
    std::atomic<std::uint64_t> forwarded_{0};
};

// Where a MySQL connection goes: straight to the server, or to the local end
// of its tunnel. Through a tunnel the connector would check the server's
// certificate against 127.0.0.1; instead the certificate is verified here for
// the database host the user entered (verifiedServerFingerprint) and the
// connection then requires that certificate (peerFingerprint).
struct SQLRoute {
    QByteArray host;
    unsigned port = 0;
    std::string peerFingerprint; // empty: the connector verifies the host name itself
    std::shared_ptr<SSHTunnel> tunnel;
};
// Throws SSHTunnelError or TLSPeerCheckError.
SQLRoute sqlRouteFor(const SQLCreds& creds, std::chrono::milliseconds connectLimit);

// The tunnel for a MySQL connection's SSH settings and database host and
// port: the open one when there is one and it is alive, shared by every
// connection of those settings (a tab's table view, console and cancel
// connection), or a new one. It ends when the last connection lets go of it.
// Throws SSHTunnelError.
std::shared_ptr<SSHTunnel> sharedSSHTunnel(const SQLCreds& creds, std::chrono::milliseconds connectLimit);

} // namespace vantrel
