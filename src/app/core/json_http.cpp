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

QCoro::Task<HttpExchange> exchangeHttp(
    QNetworkAccessManager* nam, QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    HttpExchange out;
    if (!nam) {
        out.failure = HttpExchange::Failure::notSent;
        out.error = QStringLiteral("no network access manager");
        co_return out;
    }
    const HttpLimits limits = httpLimits();
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    request.setTransferTimeout(limits.silenceMs);
    QNetworkReply* reply = nullptr;
    if (onlyReads(method, url)) {
        reply = nam->sendCustomRequest(request, method, body);
    } else {
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto* once = new SendOnceBody(std::move(body), nullptr);
        reply = nam->sendCustomRequest(request, method, once);
        once->setParent(reply);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(reply, [](QNetworkReply* r) { r->deleteLater(); });
    bool tooLarge = false;
    bool tooLate = false;
    if (!reply->isFinished()) {
        const qint64 cap = limits.maxReplyBytes;
        auto checkSize = [reply, cap, &tooLarge] {
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (reply->bytesAvailable() > cap || announced > cap) {
                tooLarge = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
        QObject::connect(reply, &QIODevice::readyRead, reply, checkSize);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &tooLate] {
            tooLate = true;
            reply->abort();
        });
        deadline.start(limits.deadlineMs);
        auto finished = qCoro(reply).waitForFinished();
        co_await finished;
        QObject::disconnect(reply, nullptr, reply, nullptr);
    }
    if (tooLarge) {
        out.failure = HttpExchange::Failure::tooLarge;
        out.error
            = QStringLiteral("the reply was larger than %1 MiB and was refused").arg(limits.maxReplyBytes / (1 << 20));
        co_return out;
    }
    if (tooLate) {
        out.failure = HttpExchange::Failure::tooLate;
        out.error = QStringLiteral("no complete reply within %1 seconds; the request was given up")
                        .arg(limits.deadlineMs / 1000);
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            out.failure = HttpExchange::Failure::notSent;
            break;
        default:
            out.failure = HttpExchange::Failure::noAnswer;
        }
        if (reply->error() == QNetworkReply::OperationCanceledError)
            out.error = QStringLiteral("no reply within %1 seconds, or the request was ended").arg(limits.silenceMs / 1000);
        else if (reply->error() == QNetworkReply::ContentReSendError)
            out.error = QStringLiteral("the connection closed before the reply came, and a write is not sent twice");
        else
            out.error = reply->errorString();
        co_return out;
    }
    out.status = status.toInt();
    out.body = reply->readAll();
    if (jsonNestedDeeperThan(out.body)) {
        out.body.clear();
        out.failure = HttpExchange::Failure::tooDeep;
        out.error = QStringLiteral("the reply is nested deeper than %1 levels, which no Google service sends")
                        .arg(kMaxJsonDepth);
    }
    co_return out;
}

} // namespace vantrel
