#include "sql/ssh_tunnel.h"

#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, which clients use too

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "sql/sql_console_store.h"
#include "sql/sql_log.h"
#include "sql/tls_peer_check.h"

namespace vantrel {

namespace {

constexpr std::size_t kChunk = 32 * 1024;

QString hostPattern(const QString& host, int port)
{
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QString libsshError(ssh_session session)
{
    const char* text = ssh_get_error(session);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("no reason given");
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Sends what the socket takes now of `pending` and keeps the rest; false
// when the peer is gone.
bool sendSome(int fd, QByteArray& pending)
{
    while (!pending.isEmpty()) {
        const ssize_t sent = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent <= 0) return false;
        pending.remove(0, qsizetype(sent));
    }
    return true;
}

struct KeyHolder {
    ssh_key key = nullptr;
    ~KeyHolder() { ssh_key_free(key); }
};

SSHHostKey describe(ssh_key key)
{
    SSHHostKey described;
    described.type = QString::fromUtf8(ssh_key_type_to_char(ssh_key_type(key)));
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        if (text) described.fingerprint = QString::fromUtf8(text);
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) == 0) described.base64 = QString::fromUtf8(base64);
    ssh_string_free_char(base64);
    return described;
}

// The keys the file holds for `pattern` ("[host]:port" or the bare host),
// hashed entries included.
std::vector<SSHHostKey> knownKeys(const QString& path, const QString& pattern)
{
    std::vector<SSHHostKey> keys;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return keys;
    const QByteArray host = pattern.toUtf8();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('@')) continue;
        ssh_knownhosts_entry* entry = nullptr;
        if (ssh_known_hosts_parse_line(host.constData(), line.constData(), &entry) == SSH_OK && entry
            && entry->publickey) {
            keys.push_back(describe(entry->publickey));
        }
        ssh_knownhosts_entry_free(entry);
    }
    return keys;
}

// The server's key against both known-hosts files: known, or an error that
// says why not.
void verifyHostKey(ssh_session session, const SSHSettings& settings, const SSHKnownHosts& knownHosts)
{
    KeyHolder server;
    if (ssh_get_server_publickey(session, &server.key) != SSH_OK) {
        throw SSHTunnelError(SSHTunnelError::Kind::unreachable,
            QStringLiteral("The SSH server %1:%2 sent no host key.").arg(settings.host).arg(settings.port));
    }
    const SSHHostKey key = describe(server.key);
    const QString pattern = hostPattern(settings.host, int(settings.port));
    std::vector<SSHHostKey> known;
    QStringList holders; // the files that know a key for the host
    for (const QString& file : {knownHosts.userFile, knownHosts.acceptedFile}) {
        std::vector<SSHHostKey> keys = knownKeys(file, pattern);
        if (!keys.empty()) holders.append(file);
        for (SSHHostKey& k : keys) known.push_back(std::move(k));
    }
    const bool matches = std::any_of(known.begin(), known.end(),
        [&](const SSHHostKey& k) { return k.type == key.type && k.base64 == key.base64; });
    if (matches) return;

    const QString where = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    if (known.empty()) {
        SSHTunnelError error(SSHTunnelError::Kind::unknownHostKey,
            QStringLiteral("The SSH server %1 is not known yet. Its %2 host key has the fingerprint %3. Trust it "
                           "only if that is the fingerprint of the server's key.")
                .arg(where, key.type, key.fingerprint));
        error.serverKey = key;
        error.host = settings.host;
        error.port = int(settings.port);
        throw error;
    }
    QStringList fingerprints;
    for (const SSHHostKey& k : known) fingerprints.append(k.fingerprint);
    SSHTunnelError error(SSHTunnelError::Kind::changedHostKey,
        QStringLiteral("The host key of the SSH server %1 has changed: it is now %2 %3, but %4 is the key known for "
                       "it. Someone may be intercepting the connection, or the server's key was replaced; the "
                       "tunnel was not opened. If the server's administrator confirms the new key, remove the "
                       "old one from %5.")
            .arg(where, key.type, key.fingerprint, fingerprints.join(QStringLiteral(", ")),
                holders.join(QStringLiteral(" and "))));
    error.serverKey = key;
    error.knownFingerprints = fingerprints;
    error.host = settings.host;
    error.port = int(settings.port);
    throw error;
}

void authenticate(ssh_session session, const SSHSettings& settings)
{
    const QString who = QStringLiteral("%1@%2:%3").arg(settings.user, settings.host).arg(settings.port);
    int result = SSH_AUTH_DENIED;
    QString how;
    switch (settings.auth) {
    case SSHAuth::agent:
        how = QStringLiteral("the keys of the SSH agent");
        if (qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
            throw SSHTunnelError(SSHTunnelError::Kind::authentication,
                QStringLiteral("No SSH agent is running (SSH_AUTH_SOCK is not set): start one and add your key, "
                               "or log in to %1 with a key file or a password.")
                    .arg(who));
        }
        result = ssh_userauth_agent(session, nullptr);
        break;
    case SSHAuth::keyFile: {
        how = QStringLiteral("the key %1").arg(settings.keyFile);
        KeyHolder key;
        const QByteArray path = QFile::encodeName(settings.keyFile);
        const QByteArray passphrase = settings.secret.toUtf8();
        const int imported = ssh_pki_import_privkey_file(
            path.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr, &key.key);
        if (imported != SSH_OK) {
            const QFileInfo info(settings.keyFile);
            throw SSHTunnelError(SSHTunnelError::Kind::local,
                !info.isFile() ? QStringLiteral("The SSH key file %1 does not exist.").arg(settings.keyFile)
                    : !info.isReadable()
                    ? QStringLiteral("The SSH key file %1 cannot be read.").arg(settings.keyFile)
                    : QStringLiteral("The SSH key file %1 could not be used: it is not a private key, or %2.")
                          .arg(settings.keyFile,
                              passphrase.isEmpty() ? QStringLiteral("it needs a passphrase")
                                                   : QStringLiteral("the passphrase is wrong")));
        }
        result = ssh_userauth_publickey(session, nullptr, key.key);
        break;
    }
    case SSHAuth::password: {
        how = QStringLiteral("the password");
        const QByteArray password = settings.secret.toUtf8();
        result = ssh_userauth_password(session, nullptr, password.constData());
        break;
    }
    }
    if (result == SSH_AUTH_SUCCESS) return;
    if (result == SSH_AUTH_ERROR) {
        throw SSHTunnelError(SSHTunnelError::Kind::unreachable,
            QStringLiteral("The SSH connection to %1 broke during the login: %2").arg(who, libsshError(session)));
    }
    throw SSHTunnelError(SSHTunnelError::Kind::authentication,
        QStringLiteral("The SSH server refused the login as %1 with %2. Check the user name and the %3.")
            .arg(who, how,
                settings.auth == SSHAuth::password ? QStringLiteral("password")
                                                   : QStringLiteral("key the server has for that user")));
}

bool configure(ssh_session session, const SSHSettings& settings, std::chrono::milliseconds connectLimit)
{
    const QByteArray host = settings.host.toUtf8();
    const QByteArray user = settings.user.toUtf8();
    const unsigned port = unsigned(settings.port);
    const long timeout = std::max<long>(1, long(std::chrono::ceil<std::chrono::seconds>(connectLimit).count()));
    // No file of the user's is read behind our back: not ~/.ssh/config, and
    // the known-hosts files only by verifyHostKey.
    const bool no = false;
    const int yes = 1;
    const char* none = "/dev/null";
    return ssh_options_set(session, SSH_OPTIONS_HOST, host.constData()) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_USER, user.constData()) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK
        // A statement and its answer are small writes: Nagle's wait for the
        // peer's delayed acknowledgement would add tens of milliseconds to each.
        && ssh_options_set(session, SSH_OPTIONS_NODELAY, &yes) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, none) == SSH_OK
        && ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, none) == SSH_OK;
}

void keepAliveTCP(int fd)
{
    const int one = 1, idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Acknowledges what arrives at once (Linux turns this off again by itself).
void quickAck(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// A socket listening on 127.0.0.1 at a port the system picks, or -1.
int listenOnLoopback(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        errno = error;
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

struct SessionHolder {
    ssh_session session = nullptr;
    ~SessionHolder()
    {
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------

SSHKnownHosts SSHKnownHosts::standard()
{
    return SSHKnownHosts{QDir::homePath() + QStringLiteral("/.ssh/known_hosts"),
        SQLConsoleStore::dataFolder() + QStringLiteral("/ssh_known_hosts")};
}

bool acceptSSHHostKey(const SSHKnownHosts& knownHosts, const QString& host, int port, const SSHHostKey& key,
    QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (host.isEmpty() || host.contains(QRegularExpression(QStringLiteral("[\\s,\\[\\]]"))) || key.type.isEmpty()
        || key.base64.isEmpty() || key.type.contains(QLatin1Char(' ')) || key.base64.contains(QLatin1Char(' '))) {
        return fail(QStringLiteral("The host key cannot be saved: it is incomplete."));
    }
    const QFileInfo info(knownHosts.acceptedFile);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("The folder %1 could not be made.").arg(info.absolutePath()));
    QFile file(knownHosts.acceptedFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return fail(QStringLiteral("%1 could not be written: %2").arg(knownHosts.acceptedFile, file.errorString()));
    }
    const QByteArray line = (hostPattern(host, port) + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.base64
        + QLatin1Char('\n'))
                                .toUtf8();
    if (file.write(line) != line.size() || !file.flush())
        return fail(QStringLiteral("%1 could not be written: %2").arg(knownHosts.acceptedFile, file.errorString()));
    return true;
}

// One forwarded connection: a local client and its channel.
struct Link {
    int fd = -1;
    ssh_channel channel = nullptr;
    // Read from the channel, not yet taken by the client. While it holds
    // anything the channel is not read: its window fills and the server
    // waits, and the other channels go on.
    QByteArray pending;
    bool clientDone = false; // the client sent its end
    bool serverDone = false; // the channel sent its end
    bool finished = false;
};

// What the tunnel's thread owns: the SSH session, the listening socket, the
// forwarded connections, and the descriptor that tells it to stop.
struct SSHTunnel::Pump {
    SessionHolder ssh;
    ssh_event event = nullptr;
    int listenFd = -1;
    int wakeFd = -1;
    ssh_channel spare = nullptr; // opened while the tunnel was opened, for the first client
    std::vector<Link> links;
    QByteArray targetHost;
    int targetPort = 0;
    std::chrono::milliseconds keepAlive{15000};
    std::atomic<bool>* alive = nullptr;
    std::atomic<std::uint64_t>* forwarded = nullptr;

    ~Pump()
    {
        // Nothing waits for the server's answers on the way out.
        if (ssh.session) ssh_set_blocking(ssh.session, 0);
        for (Link& link : links) drop(link);
        links.clear();
        if (spare) {
            ssh_channel_free(spare);
            spare = nullptr;
        }
        if (event) {
            if (ssh.session) ssh_event_remove_session(event, ssh.session);
            ssh_event_free(event);
        }
        closeFd(listenFd);
        closeFd(wakeFd);
    }

    ssh_channel openChannel(QString* why)
    {
        ssh_channel channel = ssh_channel_new(ssh.session);
        if (!channel) {
            *why = libsshError(ssh.session);
            return nullptr;
        }
        if (ssh_channel_open_forward(channel, targetHost.constData(), targetPort, "127.0.0.1", 0) != SSH_OK) {
            *why = libsshError(ssh.session);
            ssh_channel_free(channel);
            return nullptr;
        }
        return channel;
    }

    static void drop(Link& link)
    {
        closeFd(link.fd);
        if (link.channel) {
            if (ssh_channel_is_open(link.channel)) ssh_channel_close(link.channel);
            ssh_channel_free(link.channel);
            link.channel = nullptr;
        }
    }

    void accept()
    {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ssh_channel channel = std::exchange(spare, nullptr);
        QString why;
        if (!channel) channel = openChannel(&why);
        if (!channel) {
            qCWarning(lcSql).noquote() << "The SSH server did not open a channel to" << targetHost << targetPort
                                       << ":" << why;
            ::close(fd);
            return;
        }
        links.push_back(Link{fd, channel, {}});
        forwarded->fetch_add(1);
    }

    // Client to channel; false when the link is done with.
    bool fromClient(Link& link)
    {
        std::array<char, kChunk> buffer;
        const ssize_t got = ::recv(link.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (got <= 0) {
            link.clientDone = true;
            ssh_channel_send_eof(link.channel);
            return !link.serverDone;
        }
        const char* data = buffer.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const int written = ssh_channel_write(link.channel, data, static_cast<uint32_t>(left));
            if (written <= 0) return false;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Channel to client; false when the link is done with.
    bool toClient(Link& link)
    {
        if (!sendSome(link.fd, link.pending)) return false;
        std::array<char, kChunk> buffer;
        while (link.pending.isEmpty()) {
            const int got = ssh_channel_read_nonblocking(link.channel, buffer.data(), buffer.size(), 0);
            if (got == SSH_ERROR) return false;
            if (got <= 0) break;
            link.pending.append(buffer.data(), got);
            if (!sendSome(link.fd, link.pending)) return false;
        }
        if (!link.pending.isEmpty()) return true; // the client reads on
        if (!link.serverDone && (ssh_channel_is_eof(link.channel) || !ssh_channel_is_open(link.channel))) {
            link.serverDone = true;
            ::shutdown(link.fd, SHUT_WR);
        }
        return !(link.serverDone && link.clientDone) && ssh_channel_is_open(link.channel);
    }

    void run()
    {
        auto nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back(pollfd{wakeFd, POLLIN, 0});
            fds.push_back(pollfd{listenFd, POLLIN, 0});
            fds.push_back(pollfd{ssh_get_fd(ssh.session), POLLIN, 0});
            for (const Link& link : links) {
                const short events = short((link.clientDone ? 0 : POLLIN) | (link.pending.isEmpty() ? 0 : POLLOUT));
                fds.push_back(pollfd{link.fd, events, 0});
            }
            const auto now = std::chrono::steady_clock::now();
            int wait = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(nextKeepAlive - now).count()));
            // What libssh read already (while writing, or before the client
            // came) sits in a channel's buffer, not on the socket.
            for (const Link& link : links) {
                if (link.pending.isEmpty() && ssh_channel_poll(link.channel, 0) != 0) wait = 0;
            }
            const int ready = ::poll(fds.data(), fds.size(), wait);
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents) return; // asked to stop
            // Reads what the server sent (channel data lands in the channels' buffers).
            if (ssh_event_dopoll(event, 0) == SSH_ERROR || !ssh_is_connected(ssh.session)) break;
            quickAck(fds[2].fd);
            for (std::size_t i = 0; i < links.size(); ++i) {
                Link& link = links[i];
                bool keep = true;
                if (fds[i + 3].revents & (POLLIN | POLLHUP | POLLERR)) keep = fromClient(link);
                if (keep) keep = toClient(link);
                link.finished = !keep;
            }
            for (Link& link : links) {
                if (link.finished) drop(link);
            }
            std::erase_if(links, [](const Link& link) { return link.finished; });
            if (fds[1].revents & POLLIN) accept();
            if (!ssh_is_connected(ssh.session)) break;
            if (std::chrono::steady_clock::now() >= nextKeepAlive) {
                if (ssh_send_keepalive(ssh.session) != SSH_OK) break;
                nextKeepAlive = std::chrono::steady_clock::now() + keepAlive;
            }
        }
        // The SSH connection broke: every forwarded connection ends with it,
        // and nothing new is accepted.
        qCWarning(lcSql).noquote() << "The SSH tunnel's connection broke:" << libsshError(ssh.session);
        alive->store(false);
        for (Link& link : links) drop(link);
        links.clear();
        closeFd(listenFd);
        // Waits to be told to stop, so that the owner joins a thread that is done.
        pollfd wake{wakeFd, POLLIN, 0};
        while (::poll(&wake, 1, -1) < 0 && errno == EINTR) { }
    }
};

std::shared_ptr<SSHTunnel> SSHTunnel::open(
    const SSHSettings& settings, const QString& targetHost, int targetPort, const Options& options)
{
    const QString where = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    if (settings.host.isEmpty() || settings.user.isEmpty() || settings.port <= 0 || settings.port > 65535) {
        throw SSHTunnelError(SSHTunnelError::Kind::local,
            QStringLiteral("The SSH settings are incomplete: a host, a port (1 to 65535) and a user are needed."));
    }
    auto pump = std::make_unique<Pump>();
    pump->targetHost = targetHost.toUtf8();
    pump->targetPort = targetPort;
    pump->keepAlive = std::max(options.keepAlive, std::chrono::milliseconds(1000));
    pump->ssh.session = ssh_new();
    if (!pump->ssh.session) throw SSHTunnelError(SSHTunnelError::Kind::local, QStringLiteral("libssh could not start."));
    ssh_session session = pump->ssh.session;

    if (!configure(session, settings, options.connectLimit)) {
        throw SSHTunnelError(SSHTunnelError::Kind::local,
            QStringLiteral("The SSH settings for %1 were refused: %2").arg(where, libsshError(session)));
    }
    if (ssh_connect(session) != SSH_OK) {
        throw SSHTunnelError(SSHTunnelError::Kind::unreachable,
            QStringLiteral("Could not connect to the SSH server %1: %2").arg(where, libsshError(session)));
    }
    verifyHostKey(session, settings, options.knownHosts);
    authenticate(session, settings);

    // A first channel, so that a server that will not forward to the
    // database says so now; the first client gets it.
    QString why;
    pump->spare = pump->openChannel(&why);
    if (!pump->spare) {
        throw SSHTunnelError(SSHTunnelError::Kind::channelRefused,
            QStringLiteral("The SSH server %1 would not forward the connection to %2:%3: %4")
                .arg(where, targetHost)
                .arg(targetPort)
                .arg(why));
    }

    // A peer gone without a word is found by TCP's own keep-alive.
    keepAliveTCP(ssh_get_fd(session));
    int localPort = 0;
    pump->listenFd = listenOnLoopback(&localPort);
    if (pump->listenFd < 0) {
        throw SSHTunnelError(SSHTunnelError::Kind::local,
            QStringLiteral("The tunnel's local port could not be opened: %1").arg(QString::fromUtf8(strerror(errno))));
    }
    pump->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    pump->event = ssh_event_new();
    if (pump->wakeFd < 0 || !pump->event || ssh_event_add_session(pump->event, session) != SSH_OK)
        throw SSHTunnelError(SSHTunnelError::Kind::local, QStringLiteral("The tunnel could not be started."));

    std::shared_ptr<SSHTunnel> tunnel(new SSHTunnel());
    tunnel->localPort_ = localPort;
    pump->alive = &tunnel->alive_;
    pump->forwarded = &tunnel->forwarded_;
    tunnel->pump_ = std::move(pump);
    Pump* running = tunnel->pump_.get();
    tunnel->thread_ = std::thread([running] { running->run(); });
    qCDebug(lcSql).noquote() << "SSH tunnel through" << where << "to" << targetHost << targetPort << "on local port"
                             << tunnel->localPort_;
    return tunnel;
}

SSHTunnel::~SSHTunnel()
{
    if (pump_ && pump_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(pump_->wakeFd, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    pump_.reset();
}

// ---------------------------------------------------------------------------

namespace {

struct TunnelSlot {
    std::mutex opening; // one opening at a time per settings
    std::weak_ptr<SSHTunnel> tunnel;
};

using TunnelKey = std::tuple<QString, std::int64_t, QString, int, QString, QString, QString, std::int64_t>;

std::mutex registryMutex;
std::map<TunnelKey, std::shared_ptr<TunnelSlot>>& registry()
{
    static std::map<TunnelKey, std::shared_ptr<TunnelSlot>> known;
    return known;
}

} // namespace

std::shared_ptr<SSHTunnel> sharedSSHTunnel(const SQLCreds& creds, std::chrono::milliseconds connectLimit)
{
    const SSHSettings& ssh = *creds.ssh;
    const TunnelKey key{ssh.host, ssh.port, ssh.user, int(ssh.auth), ssh.keyFile, ssh.secret, creds.host, creds.port};
    std::shared_ptr<TunnelSlot> slot;
    {
        std::lock_guard lock(registryMutex);
        auto& entry = registry()[key];
        if (!entry) entry = std::make_shared<TunnelSlot>();
        slot = entry;
        // Slots whose tunnel is gone are forgotten.
        for (auto it = registry().begin(); it != registry().end();) {
            if (it->second != slot && it->second->tunnel.expired() && it->second.use_count() == 1)
                it = registry().erase(it);
            else
                ++it;
        }
    }
    std::lock_guard opening(slot->opening);
    if (auto open = slot->tunnel.lock(); open && open->alive()) return open;
    SSHTunnel::Options options;
    options.connectLimit = connectLimit;
    auto tunnel = SSHTunnel::open(ssh, creds.host, int(creds.port), options);
    slot->tunnel = tunnel;
    return tunnel;
}

SQLRoute sqlRouteFor(const SQLCreds& creds, std::chrono::milliseconds connectLimit)
{
    SQLRoute route;
    if (!creds.ssh) {
        route.host = creds.host.toUtf8();
        route.port = static_cast<unsigned>(creds.port);
        return route;
    }
    route.tunnel = sharedSSHTunnel(creds, connectLimit);
    route.host = QByteArrayLiteral("127.0.0.1");
    route.port = static_cast<unsigned>(route.tunnel->localPort());
    route.peerFingerprint = verifiedServerFingerprint(
        QString::fromLatin1(route.host), int(route.port), creds.host, connectLimit, creds.caFile);
    return route;
}

} // namespace vantrel
