#include "sql/tls_peer_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace vantrel {

namespace {

constexpr std::uint32_t kClientLongPassword = 0x1;
constexpr std::uint32_t kClientProtocol41 = 0x200;
constexpr std::uint32_t kClientSSL = 0x800;
constexpr std::uint32_t kClientSecureConnection = 0x8000;
constexpr unsigned char kUtf8mb4GeneralCi = 45;

using Kind = TLSPeerCheckError::Kind;

struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0) ::close(fd);
    }
};

void connectTo(Socket& socket, const QString& address, int port, std::chrono::milliseconds limit)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 || !found) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 could not be resolved.").arg(address));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    timeval timeout{};
    timeout.tv_sec = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count());
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            socket.fd = fd;
            return;
        }
        ::close(fd);
    }
    throw TLSPeerCheckError(Kind::unreachable,
        QStringLiteral("No connection to %1:%2: %3").arg(address).arg(port).arg(QString::fromUtf8(strerror(errno))));
}

bool readExactly(int fd, unsigned char* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads the server's greeting and asks it to switch to TLS.
void requestTLS(int fd, const QString& where)
{
    std::array<unsigned char, 4> header{};
    if (!readExactly(fd, header.data(), header.size())) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 closed the connection without a greeting.").arg(where));
    }
    const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
    if (length < 1 || length > 64 * 1024) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 is not a MySQL server.").arg(where));
    }
    QByteArray greeting(qsizetype(length), '\0');
    if (!readExactly(fd, reinterpret_cast<unsigned char*>(greeting.data()), length)) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 closed the connection during its greeting.").arg(where));
    }
    if (static_cast<unsigned char>(greeting[0]) == 0xff && greeting.size() >= 3) {
        throw TLSPeerCheckError(Kind::unreachable,
            QStringLiteral("%1 refused the connection: %2").arg(where, QString::fromUtf8(greeting.mid(3))));
    }
    const qsizetype versionEnd = greeting.indexOf('\0', 1);
    // version, connection id (4), first scramble part (8), filler (1), capabilities (2)
    if (greeting[0] != 10 || versionEnd < 0 || greeting.size() < versionEnd + 1 + 4 + 8 + 1 + 2) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 is not a MySQL server.").arg(where));
    }
    const qsizetype at = versionEnd + 1 + 4 + 8 + 1;
    const unsigned capabilities
        = static_cast<unsigned char>(greeting[at]) | (static_cast<unsigned char>(greeting[at + 1]) << 8);
    if (!(capabilities & kClientSSL)) {
        throw TLSPeerCheckError(Kind::noTLS, QStringLiteral("The MySQL server at %1 does not offer TLS.").arg(where));
    }
    std::array<unsigned char, 4 + 32> request{};
    request[0] = 32;
    request[3] = static_cast<unsigned char>(header[3] + 1);
    const std::uint32_t flags = kClientLongPassword | kClientProtocol41 | kClientSSL | kClientSecureConnection;
    const std::uint32_t maxPacket = 16 * 1024 * 1024;
    for (int i = 0; i < 4; ++i) {
        request[4 + i] = static_cast<unsigned char>(flags >> (8 * i));
        request[8 + i] = static_cast<unsigned char>(maxPacket >> (8 * i));
    }
    request[12] = kUtf8mb4GeneralCi;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("%1 closed the connection.").arg(where));
    }
}

QStringList certificateNames(X509* cert)
{
    QStringList names;
    auto* alternatives
        = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            names.append(QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int size = ASN1_STRING_length(ip);
            std::array<char, INET6_ADDRSTRLEN> text{};
            if ((size == 4 || size == 16)
                && ::inet_ntop(size == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text.data(), text.size()))
                names.append(QString::fromLatin1(text.data()));
        }
    }
    GENERAL_NAMES_free(alternatives);
    if (names.isEmpty()) {
        std::array<char, 256> common{};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common.data(), int(common.size()))
            > 0)
            names.append(QString::fromUtf8(common.data()));
    }
    return names;
}

QString openSSLError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return QStringLiteral("the TLS handshake failed");
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return QString::fromUtf8(text.data());
}

// OpenSSL writes to its socket with write(): a server that closed the
// connection would raise SIGPIPE. The signal is held back on this thread for
// the check and a pending one dropped after it.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoBrokenPipeSignal()
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec none{0, 0};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
};

QString asn1Time(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return QString::fromLatin1(text.data());
}

QString nameText(const X509_NAME* name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(size));
}

QString digestHex(X509* cert, const EVP_MD* type)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (X509_digest(cert, type, digest.data(), &length) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), int(length)).toHex());
}

} // namespace

ServerCertificate serverCertificate(const QString& address, int port, const QString& expectedName,
    std::chrono::milliseconds limit, const QString& caFile)
{
    const QString where = QStringLiteral("%1:%2").arg(address).arg(port);
    const NoBrokenPipeSignal noSignal;
    Socket socket;
    connectTo(socket, address, port, limit);
    requestTLS(socket.fd, where);

    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context || SSL_CTX_set_default_verify_paths(context.get()) != 1
        || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("TLS could not be set up: %1").arg(openSSLError()));
    }
    const QByteArray caPath = QFile::encodeName(caFile);
    if (!caFile.isEmpty() && SSL_CTX_load_verify_locations(context.get(), caPath.constData(), nullptr) != 1) {
        throw TLSPeerCheckError(Kind::untrusted,
            QStringLiteral("The CA file %1 could not be read: %2").arg(caFile, openSSLError()));
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr); // judged below, with the certificate at hand
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    const QByteArray name = expectedName.toUtf8();
    std::array<unsigned char, 16> parsed{};
    const bool isAddress = ::inet_pton(AF_INET, name.constData(), parsed.data()) == 1
        || ::inet_pton(AF_INET6, name.constData(), parsed.data()) == 1;
    X509_VERIFY_PARAM* param = ssl ? SSL_get0_param(ssl.get()) : nullptr;
    if (!ssl || !param || SSL_set_fd(ssl.get(), socket.fd) != 1
        || (isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1
                      : (SSL_set1_host(ssl.get(), name.constData()) != 1
                          || SSL_set_tlsext_host_name(ssl.get(), name.constData()) != 1))) {
        throw TLSPeerCheckError(Kind::unreachable, QStringLiteral("TLS could not be set up: %1").arg(openSSLError()));
    }
    // The handshake completes whatever the certificate, so that it can be
    // named; nothing is sent over the connection after it.
    if (SSL_connect(ssl.get()) != 1) {
        throw TLSPeerCheckError(
            Kind::noTLS, QStringLiteral("The TLS handshake with the MySQL server failed: %1").arg(openSSLError()));
    }
    X509* peer = SSL_get0_peer_certificate(ssl.get());
    if (!peer) throw TLSPeerCheckError(Kind::untrusted, QStringLiteral("The MySQL server sent no certificate."));
    ServerCertificate cert;
    cert.subject = nameText(X509_get_subject_name(peer));
    cert.issuer = nameText(X509_get_issuer_name(peer));
    cert.notBefore = asn1Time(X509_get0_notBefore(peer));
    cert.notAfter = asn1Time(X509_get0_notAfter(peer));
    cert.sha256 = digestHex(peer, EVP_sha256());
    cert.sha1 = digestHex(peer, EVP_sha1()).toStdString();
    cert.names = certificateNames(peer);
    cert.verdict = SSL_get_verify_result(ssl.get());
    cert.verdictText = QString::fromUtf8(X509_verify_cert_error_string(cert.verdict));
    SSL_shutdown(ssl.get());
    return cert;
}

std::string verifiedServerFingerprint(const QString& address, int port, const QString& expectedName,
    std::chrono::milliseconds limit, const QString& caFile)
{
    const ServerCertificate cert = serverCertificate(address, port, expectedName, limit, caFile);
    if (cert.verdict == X509_V_ERR_HOSTNAME_MISMATCH || cert.verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        throw TLSPeerCheckError(Kind::nameMismatch,
            QStringLiteral("The MySQL server's certificate is for %1, not for %2.")
                .arg(cert.names.join(QStringLiteral(", ")), expectedName));
    }
    if (cert.verdict != X509_V_OK) {
        throw TLSPeerCheckError(
            Kind::untrusted, QStringLiteral("The MySQL server's certificate is not trusted: %1.").arg(cert.verdictText));
    }
    if (cert.sha1.empty()) throw TLSPeerCheckError(Kind::untrusted, QStringLiteral("The MySQL server sent no certificate."));
    return cert.sha1;
}

} // namespace vantrel
