#pragma once
// One request to a Google REST service, and the decorators around it that
// every request of the two Firebase clients passes: the bearer token of its
// caller, a log line, Google's error body read. An HTTP error is still a
// request that was carried: its status and body come back in the one
// Response; only the transport (no answer, a reply past its limits) fails
// it. The size and time limits are the shared seam's (core/json_http.h).
//
// The coroutine rules of core/async.h hold here too.
#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "core/json_http.h"
#include "core/task_slot.h"
#include "rest/error_body.h"

class QNetworkAccessManager;

namespace vantrel::rest {

// Where a request's bearer token comes from: a service account's access
// token (the admin client), an end user's ID token (the Firebase backend).
class TokenSource {
public:
    virtual ~TokenSource() = default;
    // A token that is valid now, renewed first when it has expired.
    virtual QCoro::Task<QString> token() = 0;
    // The service refused `token` (HTTP 401). True when a new token is worth
    // one more try (the next token() renews it); false keeps the refusal.
    virtual bool refused(const QString& token) = 0;
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Sends "Authorization: Bearer <token>" from here; none sends none.
    std::shared_ptr<TokenSource> credentials;
    // Once cancelled the reply is aborted, and send() ends with Cancelled
    // (core/failure.h), whatever came back: the caller's work goes no further.
    async::CancelToken cancel;
};

struct Response {
    // The transport's outcome: answered, or how it failed.
    HttpExchange exchange;
    // Google's error body, for an answer with a status outside 200..399.
    std::optional<ErrorBody> error;

    int status() const { return exchange.status; }
    const QByteArray& body() const { return exchange.body; }
    bool answered() const { return exchange.answered(); }
    // Answered with a status of 200..399.
    bool ok() const { return exchange.answered() && !error; }
};

class Client {
public:
    virtual ~Client() = default;
    virtual QCoro::Task<Response> send(Request request) = 0;
};

// The request itself, through exchangeHttp on `nam` (null: the shared
// manager of the UI thread).
std::shared_ptr<Client> httpClient(QNetworkAccessManager* nam = nullptr);
// Reads the error body of an answer outside 200..399 into Response::error.
std::shared_ptr<Client> withErrorBodies(std::shared_ptr<Client> inner);
// Adds the bearer token of the request's credentials; after a 401 asks them
// again, once, when they say a new token may pass.
std::shared_ptr<Client> withAuth(std::shared_ptr<Client> inner);
// One debug line a request: method, host and path (never the query, which
// may hold an API key, nor headers or bodies), status or failure, time taken.
std::shared_ptr<Client> withLogging(std::shared_ptr<Client> inner, const QLoggingCategory& category);

// logging(auth(error bodies(http))): what both clients send through.
std::shared_ptr<Client> standardClient(const QLoggingCategory& category, QNetworkAccessManager* nam = nullptr);

} // namespace vantrel::rest
