#include "rest/rest_client.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>

namespace vantrel::rest {

namespace {

class HttpClient : public Client {
public:
    explicit HttpClient(QNetworkAccessManager* nam) : nam_(nam), shared_(!nam) { }

    QCoro::Task<Response> send(Request request) override
    {
        // A manager that is gone sends nothing: the exchange says so.
        QNetworkAccessManager* nam = shared_ ? sharedNetworkAccessManager() : nam_.data();
        const async::CancelToken cancel = request.cancel;
        auto exchanging = exchangeHttp(nam, std::move(request.method), std::move(request.url),
            std::move(request.headers), std::move(request.body), cancel);
        HttpExchange exchange = co_await exchanging;
        cancel.throwIfCancelled();
        Response response;
        response.exchange = std::move(exchange);
        co_return response;
    }

private:
    QPointer<QNetworkAccessManager> nam_;
    // No manager was given: the shared one, looked up for each request.
    const bool shared_;
};

class ErrorBodies : public Client {
public:
    explicit ErrorBodies(std::shared_ptr<Client> inner) : inner_(std::move(inner)) { }

    QCoro::Task<Response> send(Request request) override
    {
        auto sending = inner_->send(std::move(request));
        Response response = co_await sending;
        const int status = response.status();
        if (response.answered() && (status < 200 || status > 399))
            response.error = parseErrorBody(status, response.body());
        co_return response;
    }

private:
    std::shared_ptr<Client> inner_;
};

class Auth : public Client {
public:
    explicit Auth(std::shared_ptr<Client> inner) : inner_(std::move(inner)) { }

    QCoro::Task<Response> send(Request request) override
    {
        const std::shared_ptr<TokenSource> credentials = std::move(request.credentials);
        std::shared_ptr<Client> inner = inner_; // the request may outlive this decorator
        if (!credentials) {
            auto sending = inner->send(std::move(request));
            Response response = co_await sending;
            co_return response;
        }
        const HttpHeaders headers = request.headers;
        for (int attempt = 0;; ++attempt) {
            auto tokening = credentials->token();
            const QString token = co_await tokening;
            Request authorised = request;
            authorised.headers = headers;
            authorised.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
            auto sending = inner->send(std::move(authorised));
            Response response = co_await sending;
            // The token lapsed on the way (or the clocks differ): renewed once.
            if (response.status() != 401 || attempt > 0 || !credentials->refused(token)) co_return response;
        }
    }

private:
    std::shared_ptr<Client> inner_;
};

class Logging : public Client {
public:
    Logging(std::shared_ptr<Client> inner, const QLoggingCategory& category) : inner_(std::move(inner)), category_(category)
    { }

    QCoro::Task<Response> send(Request request) override
    {
        const QLoggingCategory& category = category_;
        const QString what = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.host()
            + request.url.path();
        QElapsedTimer clock;
        clock.start();
        auto sending = inner_->send(std::move(request));
        Response response = co_await sending;
        if (response.answered())
            qCDebug(category).noquote() << what << "->" << response.status() << "in" << clock.elapsed() << "ms";
        else
            qCDebug(category).noquote() << what << "-> no reply:" << response.exchange.error << "after"
                                        << clock.elapsed() << "ms";
        co_return response;
    }

private:
    std::shared_ptr<Client> inner_;
    const QLoggingCategory& category_;
};

} // namespace

std::shared_ptr<Client> httpClient(QNetworkAccessManager* nam)
{
    return std::make_shared<HttpClient>(nam);
}

std::shared_ptr<Client> withErrorBodies(std::shared_ptr<Client> inner)
{
    return std::make_shared<ErrorBodies>(std::move(inner));
}

std::shared_ptr<Client> withAuth(std::shared_ptr<Client> inner)
{
    return std::make_shared<Auth>(std::move(inner));
}

std::shared_ptr<Client> withLogging(std::shared_ptr<Client> inner, const QLoggingCategory& category)
{
    return std::make_shared<Logging>(std::move(inner), category);
}

std::shared_ptr<Client> standardClient(const QLoggingCategory& category, QNetworkAccessManager* nam)
{
    return withLogging(withAuth(withErrorBodies(httpClient(nam))), category);
}

} // namespace vantrel::rest
