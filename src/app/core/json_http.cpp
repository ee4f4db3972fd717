#include "core/json_http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <memory>

#include "core/json_depth.h"

namespace vantrel {

namespace {

// The body of a request that must reach the peer at most once. Qt's HTTP
// stack sends a request again on its own when the connection closes before
// any byte of the reply came; for a write that the peer carried out before
// its answer was lost, that second copy is a second write (or fails a
// precondition the first one met). Qt rewinds the body before it sends it
// again, so a body that refuses to rewind once read turns the re-send into
// a failure of this request (ContentReSendError) instead.
class SendOnceBody : public QIODevice {
public:
    SendOnceBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return data_.size(); }
    bool reset() override { return !started_ && QIODevice::reset(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 at = pos();
        const qint64 n = qMin(max, qint64(data_.size()) - at);
        if (n <= 0) return at >= data_.size() ? -1 : 0;
        started_ = true;
        memcpy(out, data_.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    bool started_ = false;
};

// Requests the services answer without changing anything; only these may be
// sent again by the network stack. Every other request is a write, or may be.
bool onlyReads(const QByteArray& method, const QUrl& url)
{
    if (method == "GET" || method == "HEAD") return true;
    if (method != "POST") return false;
    static const char* const readingVerbs[] = {":runQuery", ":runAggregationQuery", ":batchGet",
        ":listCollectionIds", ":listDocuments", "accounts:lookup", "accounts:query", "/token"};
    const QString path = url.path();
    for (const char* verb : readingVerbs)
        if (path.endsWith(QLatin1String(verb))) return true;
    return false;
}

// What Qt may hold of a reply that has not been taken yet.
constexpr qint64 kReadBufferBytes = qint64(1) << 20;

QPointer<QNetworkAccessManager>& sharedManager()
{
    static QPointer<QNetworkAccessManager> nam;
    return nam;
}
} // namespace

QNetworkAccessManager* sharedNetworkAccessManager()
{
    QPointer<QNetworkAccessManager>& nam = sharedManager();
    if (!nam) nam = new QNetworkAccessManager(QCoreApplication::instance());
    return nam;
}

void abortPendingRequests()
{
    QNetworkAccessManager* nam = sharedManager();
    if (!nam) return;
    int aborted = 0;
    for (QNetworkReply* reply : nam->findChildren<QNetworkReply*>()) {
        if (!reply->isRunning()) continue;
        reply->abort();
        ++aborted;
    }
    // What the aborted replies resumed may have posted work of its own.
    for (int i = 0; aborted > 0 && i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

HttpLimits& httpLimits()
{
    static HttpLimits limits;
    return limits;
}

namespace {

QNetworkReply* sendRequest(QNetworkAccessManager* nam, const QByteArray& method, const QUrl& url,
                           const HttpHeaders& headers, QByteArray body, int silenceMs)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    request.setTransferTimeout(silenceMs);
    if (onlyReads(method, url)) return nam->sendCustomRequest(request, method, body);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* once = new SendOnceBody(std::move(body), nullptr);
    QNetworkReply* reply = nam->sendCustomRequest(request, method, once);
    once->setParent(reply);
    return reply;
}

// Takes a reply as it arrives, through a bounded buffer: Qt stops reading
// from the connection while its buffer is full, so an endless reply costs at
// most the cap plus one buffer before it is refused.
class ReplyGatherer {
public:
    ReplyGatherer(QNetworkReply* reply, qint64 cap) : reply_(reply), cap_(cap)
    {
        reply_->setReadBufferSize(kReadBufferBytes);
    }

    void take()
    {
        if (tooLarge_) return;
        const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        tooLarge_ = announced > cap_;
        while (!tooLarge_ && reply_->bytesAvailable() > 0) {
            QByteArray piece = reply_->read(qMin(reply_->bytesAvailable(), cap_ + 1 - gathered_));
            if (piece.isEmpty()) break;
            gathered_ += piece.size();
            pieces_.append(std::move(piece));
            tooLarge_ = gathered_ > cap_;
        }
        if (tooLarge_) {
            pieces_.clear();
            reply_->abort();
        }
    }
    // Given again once the headers are in: by then the network thread holds
    // the reply and limits its own reading by it too.
    void headersIn()
    {
        reply_->setReadBufferSize(kReadBufferBytes);
        take();
    }
    bool tooLarge() const { return tooLarge_; }
    QByteArray body()
    {
        QByteArray whole = pieces_.size() == 1 ? std::move(pieces_.front()) : pieces_.join();
        pieces_.clear();
        return whole;
    }

private:
    QNetworkReply* reply_;
    qint64 cap_;
    // Pieces as they came, joined once at the end: a growing array would
    // double its capacity on the way to the cap.
    QByteArrayList pieces_;
    qint64 gathered_ = 0;
    bool tooLarge_ = false;
};

HttpExchange failedExchange(HttpExchange::Failure failure, QString error)
{
    HttpExchange out;
    out.failure = failure;
    out.error = std::move(error);
    return out;
}

// A reply that ended without an HTTP status.
HttpExchange unansweredExchange(const QNetworkReply* reply, const HttpLimits& limits)
{
    HttpExchange::Failure failure = HttpExchange::Failure::noAnswer;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        failure = HttpExchange::Failure::notSent;
        break;
    default:
        break;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return failedExchange(failure, QStringLiteral("no reply within %1 seconds, or the request was ended")
                                           .arg(limits.silenceMs / 1000));
    if (reply->error() == QNetworkReply::ContentReSendError)
        return failedExchange(
            failure, QStringLiteral("the connection closed before the reply came, and a write is not sent twice"));
    return failedExchange(failure, reply->errorString());
}

HttpExchange answeredExchange(int status, QByteArray body)
{
    if (jsonNestedDeeperThan(body)) {
        HttpExchange out = failedExchange(HttpExchange::Failure::tooDeep,
            QStringLiteral("the reply is nested deeper than %1 levels, which no Google service sends").arg(kMaxJsonDepth));
        out.status = status;
        return out;
    }
    HttpExchange out;
    out.status = status;
    out.body = std::move(body);
    return out;
}

HttpExchange cancelledExchange()
{
    return failedExchange(HttpExchange::Failure::cancelled, QStringLiteral("the request was cancelled"));
}

} // namespace

Failure failureOf(const HttpExchange& exchange)
{
    using F = HttpExchange::Failure;
    switch (exchange.failure) {
    case F::none:
        if (exchange.status >= 400)
            return {failureKindOfHttpStatus(exchange.status), QStringLiteral("HTTP status %1").arg(exchange.status),
                    QString::number(exchange.status)};
        return {Failure::Kind::other, exchange.error, {}};
    case F::notSent: return {Failure::Kind::connectionLost, exchange.error, {}};
    case F::noAnswer:
    case F::tooLate: return {Failure::Kind::noAnswer, exchange.error, {}};
    case F::cancelled: return {Failure::Kind::cancelled, exchange.error, {}};
    case F::tooLarge:
    case F::tooDeep: break;
    }
    return {Failure::Kind::other, exchange.error, {}};
}

HttpError::HttpError(const HttpExchange& exchange)
    : std::runtime_error(failureOf(exchange).message.toStdString()), failure_(failureOf(exchange))
{ }

QCoro::Task<HttpExchange> exchangeHttp(QNetworkAccessManager* nam, QByteArray method, QUrl url, HttpHeaders headers,
                                       QByteArray body, async::CancelToken cancel)
{
    if (!nam) co_return failedExchange(HttpExchange::Failure::notSent, QStringLiteral("no network access manager"));
    if (cancel.cancelled()) co_return cancelledExchange();
    const HttpLimits limits = httpLimits();
    QNetworkReply* reply = sendRequest(nam, method, url, headers, std::move(body), limits.silenceMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(reply, [](QNetworkReply* r) { r->deleteLater(); });
    ReplyGatherer gatherer(reply, limits.maxReplyBytes);
    bool tooLate = false;
    if (!reply->isFinished()) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&gatherer] { gatherer.headersIn(); });
        QObject::connect(reply, &QIODevice::readyRead, reply, [&gatherer] { gatherer.take(); });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &tooLate] {
            tooLate = true;
            reply->abort();
        });
        deadline.start(limits.deadlineMs);
        cancel.onCancel(reply, [reply] { reply->abort(); });
        auto finished = qCoro(reply).waitForFinished();
        co_await finished;
        QObject::disconnect(reply, nullptr, reply, nullptr);
    }
    if (cancel.cancelled() && reply->error() == QNetworkReply::OperationCanceledError) co_return cancelledExchange();
    // What the last signal left in the buffer.
    gatherer.take();
    if (gatherer.tooLarge())
        co_return failedExchange(HttpExchange::Failure::tooLarge,
            QStringLiteral("the reply was larger than %1 MiB and was refused").arg(limits.maxReplyBytes / (1 << 20)));
    if (tooLate)
        co_return failedExchange(HttpExchange::Failure::tooLate,
            QStringLiteral("no complete reply within %1 seconds; the request was given up").arg(limits.deadlineMs / 1000));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return unansweredExchange(reply, limits);
    co_return answeredExchange(status.toInt(), gatherer.body());
}

} // namespace vantrel
