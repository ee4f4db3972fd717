// One reason per failed connect, each with its message, against the MariaDB
// test servers and loopback sockets that behave like unreachable servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mysql_test_env.h"
#include "sql/connect_failure.h"
#include "sql/sql_helper.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A loopback port. `blackhole` fills a listen queue of one that nobody
// accepts from, so that the kernel drops every further connection attempt:
// a connect to it waits until it is given up, as with a firewall that drops.
// Otherwise the port listens and accepts, and nothing ever answers.
class LoopbackPort {
public:
    explicit LoopbackPort(bool blackhole)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, blackhole ? 0 : 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; blackhole && i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(filler);
        }
    }
    ~LoopbackPort()
    {
        for (int filler : fillers_) ::close(filler);
        if (fd_ >= 0) ::close(fd_);
    }
    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

const SQLLimits kShortLimits{std::chrono::seconds(1), std::chrono::seconds(1)};

} // namespace

TEST(SQLConnectFailure, EachFailedConnectHasOneReasonWithWhatToDo)
{
    VANTREL_REQUIRE_MYSQL(env);
    LoopbackPort silent(false);
    LoopbackPort blackhole(true);
    LoopbackPort closed(false);
    const int closedPort = closed.port();
    closed.close();
    auto with = [&](auto change) {
        SQLCreds c = env.creds();
        change(c);
        return c;
    };
    auto at = [&](int port) { return QStringLiteral("%1:%2").arg(env.host).arg(port); };

    struct Case {
        const char* what;
        SQLCreds creds;
        SQLConnectReason reason;
        Failure::Kind kind;
        QStringList says; // parts the message must hold
        SQLLimits limits = {};
    };
    const std::vector<Case> cases{
        {"wrong password", with([](SQLCreds& c) { c.password = "wrong-Pw-123"; }), SQLConnectReason::accessDenied,
            Failure::Kind::refused,
            {"The MySQL server refused the user name or password", env.user, "Check the user name and the password"}},
        {"unknown database", with([](SQLCreds& c) { c.databaseName = "no_such_db"; }),
            SQLConnectReason::unknownDatabase, Failure::Kind::notFound,
            {"has no database \u201Cno_such_db\u201D", "Check the database name", at(env.port)}},
        {"server without TLS", with([&](SQLCreds& c) { c.port = env.noTlsPort; }), SQLConnectReason::tlsRefused,
            Failure::Kind::refused, {at(env.noTlsPort), "does not offer TLS", "Enable TLS on the server", "SSH tunnel"}},
        {"certificate for another host", with([&](SQLCreds& c) { c.port = env.wrongNamePort; }),
            SQLConnectReason::nameMismatch, Failure::Kind::refused,
            {"is for db.example.invalid, not for " + env.host, "Connect with a host name", "Subject: CN=db.example.invalid",
                "Issuer: CN=Vantrel test CA", "Valid from ", "SHA-256: "}},
        {"closed port", with([&](SQLCreds& c) { c.port = closedPort; }), SQLConnectReason::connectionRefused,
            Failure::Kind::connectionLost, {at(closedPort), "connection refused", "MySQL server is running"}},
        {"port where nobody greets", with([&](SQLCreds& c) { c.port = silent.port(); }),
            SQLConnectReason::noGreeting, Failure::Kind::noAnswer,
            {at(silent.port()), "no MySQL server answered", "Check that the port"}, kShortLimits},
        {"connection attempts dropped", with([&](SQLCreds& c) { c.port = blackhole.port(); }),
            SQLConnectReason::timedOut, Failure::Kind::noAnswer,
            {at(blackhole.port()), "did not answer within 1 s", "firewall"}, kShortLimits},
        {"port out of range", with([](SQLCreds& c) { c.port = 70000; }), SQLConnectReason::settings,
            Failure::Kind::invalid, {"Check the port"}},
    };
    // All at once: each attempt has its own connection and thread.
    std::vector<QCoro::Task<SQLHelper::Opened>> tasks;
    for (const auto& c : cases) tasks.push_back(SQLHelper::open(c.creds, c.limits));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto opened = awaitOutcome(std::move(tasks[i]));
        ASSERT_TRUE(opened.value) << c.what << ": " << opened.error.value_or("");
        EXPECT_FALSE(opened.value->helper) << c.what;
        EXPECT_EQ(connectReasonName(opened.value->reason), std::string(connectReasonName(c.reason))) << c.what;
        ASSERT_TRUE(opened.value->failure && opened.value->refusal) << c.what;
        const QString message = *opened.value->refusal;
        EXPECT_EQ(opened.value->failure->message, message) << c.what;
        EXPECT_EQ(failureKindName(opened.value->failure->kind), std::string(failureKindName(c.kind))) << c.what;
        for (const QString& part : c.says) EXPECT_TRUE(message.contains(part)) << c.what << ": " << message.toStdString();
        EXPECT_FALSE(message.contains(env.password) || message.contains("wrong-Pw-123")) << c.what;
    }
}

// What the connector leaves behind after a failed TCP connect, read by the
// system's error (a route that is missing cannot be made on loopback).
TEST(SQLConnectFailure, NoTcpConnectionIsToldByTheSystemError)
{
    struct Case {
        int systemError;
        bool ranOutOfTime;
        SQLConnectReason reason;
    };
    const Case cases[] = {
        {ECONNREFUSED, false, SQLConnectReason::connectionRefused},
        {EHOSTUNREACH, false, SQLConnectReason::noRoute},
        {ENETUNREACH, false, SQLConnectReason::noRoute},
        {ETIMEDOUT, false, SQLConnectReason::timedOut},
        {EINPROGRESS, true, SQLConnectReason::timedOut},
        {0, false, SQLConnectReason::other},
    };
    for (unsigned number : {2002u, 2003u}) {
        for (const Case& c : cases) {
            const SQLConnectReason reason = connectReasonOf({number, c.systemError, c.ranOutOfTime, true});
            EXPECT_EQ(connectReasonName(reason), std::string(connectReasonName(c.reason)))
                << number << " errno " << c.systemError;
        }
    }
    const QString noRoute = connectFailureMessage(SQLConnectReason::noRoute, {"db.internal", 3306, {}, {}, {}}, {});
    EXPECT_TRUE(noRoute.contains("db.internal:3306") && noRoute.contains("no route")) << noRoute.toStdString();
}
