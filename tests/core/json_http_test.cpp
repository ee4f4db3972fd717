// The HTTP seam against the emulator over real HTTP, through the loopback
// relay: a cancelled exchange aborts its reply (the relay sees the client's
// connection close) and ends as cancelled; one cancelled before it starts
// sends nothing.
#include <gtest/gtest.h>

#include "core/json_http.h"
#include "core/task_slot.h"
#include "support/await.h"
#include "support/emulator_process.h"
#include "support/loopback_relay.h"
#include "support/qstring_printer.h"

#include <QUrl>

using namespace vantrel;
using vantrel::test::await;
using vantrel::test::waitFor;

TEST(ExchangeHttp, CancellingAbortsTheReplyThatIsAwaited)
{
    test::EmulatorProcess emulator;
    ASSERT_TRUE(emulator.start()) << "firebase-emulator did not start";
    struct Case {
        const char* method;
        const char* path;
    };
    // A read, which the network stack may send again, and a write, whose
    // body is sent only once.
    const Case cases[] = {
        {"GET", "/v1/projects/demo/databases/(default)/documents/held/read"},
        {"POST", "/v1/projects/demo/databases/(default)/documents:commit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The emulator sits on the request, so its reply is still to come when the cancel does.
        emulator.injectFault({{"method", c.method}, {"pathRegex", "held|commit"}, {"count", 1}, {"delayMs", 5000}});
        test::LoopbackRelay relay(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), emulator.port());
        const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(relay.port()).arg(QLatin1String(c.path)));
        async::TaskSlot slot;
        auto sending = exchangeHttp(sharedNetworkAccessManager(), c.method, url,
            {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}}, R"({"writes":[]})",
            slot.renew());
        ASSERT_TRUE(waitFor([&relay] { return relay.requests() >= 1; })) << "the request never reached the relay";
        ASSERT_EQ(relay.open(), 1);

        slot.cancel();
        const HttpExchange cancelled = await(std::move(sending));
        EXPECT_EQ(cancelled.failure, HttpExchange::Failure::cancelled) << cancelled.error.toStdString();
        EXPECT_EQ(failureOf(cancelled).kind, Failure::Kind::cancelled);
        EXPECT_TRUE(waitFor([&relay] { return relay.open() == 0; })) << "the connection was left open";
        emulator.clearFaults();
    }

    // Cancelled before it starts: nothing goes out.
    test::LoopbackRelay relay(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), emulator.port());
    async::TaskSlot slot;
    const async::CancelToken token = slot.renew();
    slot.cancel();
    auto sending = exchangeHttp(sharedNetworkAccessManager(), "GET",
        QUrl(QStringLiteral("http://127.0.0.1:%1/v1/never").arg(relay.port())), {}, {}, token);
    EXPECT_EQ(await(std::move(sending)).failure, HttpExchange::Failure::cancelled);
    EXPECT_EQ(relay.accepted(), 0);
}
