// failureOf: the kind, message and code every exception and every HTTP
// exchange that went wrong stands for.
#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/json_http.h"
#include "support/qstring_printer.h"

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

using namespace vantrel;

namespace {

struct OwnKind : std::logic_error, FailureSource {
    OwnKind() : std::logic_error("duplicate name") { }
    Failure failure() const override { return {Failure::Kind::conflict, "That name is taken.", "ALREADY_EXISTS"}; }
};

} // namespace

TEST(FailureOf, ExceptionsGiveTheirKindMessageAndCode)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        Failure::Kind kind;
        QString message;
        QString code;
    };
    HttpExchange refused;
    refused.status = 403;
    HttpExchange silent;
    silent.failure = HttpExchange::Failure::noAnswer;
    silent.error = "no reply within 60 seconds";
    const Case cases[] = {
        {"a plain std::exception", [] { throw std::runtime_error("disk full"); }, Failure::Kind::other, "disk full", {}},
        {"a bad argument", [] { throw std::invalid_argument("not a number"); }, Failure::Kind::invalid, "not a number",
            {}},
        {"out of memory", [] { throw std::bad_alloc(); }, Failure::Kind::local, "std::bad_alloc", {}},
        {"a file system error",
            [] { throw std::filesystem::filesystem_error("cannot open", std::make_error_code(std::errc::io_error)); },
            Failure::Kind::local, QString::fromUtf8(std::filesystem::filesystem_error("cannot open",
                                       std::make_error_code(std::errc::io_error)).what()), {}},
        {"cancelled work", [] { throw Cancelled(); }, Failure::Kind::cancelled, "The work was cancelled.", {}},
        // The type's own failure wins over the std type it derives from.
        {"an exception that knows its kind", [] { throw OwnKind(); }, Failure::Kind::conflict, "That name is taken.",
            "ALREADY_EXISTS"},
        {"an HTTP status", [&] { throw HttpError(refused); }, Failure::Kind::refused, "HTTP status 403", "403"},
        {"no HTTP reply", [&] { throw HttpError(silent); }, Failure::Kind::noAnswer, "no reply within 60 seconds", {}},
        {"not a std::exception", [] { throw 42; }, Failure::Kind::other, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            error = std::current_exception();
        }
        const Failure failure = failureOf(error);
        EXPECT_STREQ(failureKindName(failure.kind), failureKindName(c.kind));
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.code, c.code);
        const QString asText = failure;
        EXPECT_EQ(asText, c.message);
    }
    EXPECT_EQ(failureOf(nullptr).kind, Failure::Kind::other);
}

TEST(FailureOf, AnHttpExchangeThatWentWrong)
{
    using F = HttpExchange::Failure;
    struct Case {
        F transport;
        int status;
        Failure::Kind kind;
    };
    const Case cases[] = {
        {F::notSent, 0, Failure::Kind::connectionLost},
        {F::noAnswer, 0, Failure::Kind::noAnswer},
        {F::tooLate, 0, Failure::Kind::noAnswer},
        {F::cancelled, 0, Failure::Kind::cancelled},
        {F::tooLarge, 200, Failure::Kind::other},
        {F::tooDeep, 200, Failure::Kind::other},
        {F::none, 400, Failure::Kind::invalid},
        {F::none, 401, Failure::Kind::refused},
        {F::none, 404, Failure::Kind::notFound},
        {F::none, 409, Failure::Kind::conflict},
        {F::none, 412, Failure::Kind::conflict},
        {F::none, 429, Failure::Kind::refused},
        {F::none, 503, Failure::Kind::refused},
    };
    for (const Case& c : cases) {
        HttpExchange exchange;
        exchange.failure = c.transport;
        exchange.status = c.status;
        if (c.transport != F::none) exchange.error = "what the transport said";
        const Failure failure = failureOf(exchange);
        SCOPED_TRACE(testing::Message() << "status " << c.status << ", transport " << int(c.transport));
        EXPECT_STREQ(failureKindName(failure.kind), failureKindName(c.kind));
        EXPECT_EQ(failure.code, c.transport == F::none ? QString::number(c.status) : QString());
        EXPECT_FALSE(failure.message.isEmpty());
    }
}
