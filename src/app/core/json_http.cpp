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
    // The reply is taken as it arrives, through a bounded buffer: Qt stops
    // reading from the connection while its buffer is full, so an endless
    // reply costs at most the cap plus one buffer before it is refused.
    reply->setReadBufferSize(kReadBufferBytes);
    const qint64 cap = limits.maxReplyBytes;
    // Pieces as they came, joined once at the end: a growing array would
    // double its capacity on the way to the cap.
    QByteArrayList pieces;
    qint64 gathered = 0;
    bool tooLarge = false;
    bool tooLate = false;
    auto take = [reply, cap, &pieces, &gathered, &tooLarge] {
        if (tooLarge) return;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        tooLarge = announced > cap;
        while (!tooLarge && reply->bytesAvailable() > 0) {
            QByteArray piece = reply->read(qMin(reply->bytesAvailable(), cap + 1 - gathered));
            if (piece.isEmpty()) break;
            gathered += piece.size();
            pieces.append(std::move(piece));
            tooLarge = gathered > cap;
        }
        if (tooLarge) {
            pieces.clear();
            reply->abort();
        }
    };
    if (!reply->isFinished()) {
        // Given again once the headers are in: by then the network thread
        // holds the reply and limits its own reading by it too.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, take] {
            reply->setReadBufferSize(kReadBufferBytes);
            take();
        });
        QObject::connect(reply, &QIODevice::readyRead, reply, take);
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
    // What the last signal left in the buffer.
    take();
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
    out.body = pieces.size() == 1 ? std::move(pieces.front()) : pieces.join();
    pieces.clear();
    if (jsonNestedDeeperThan(out.body)) {
        out.body.clear();
        out.failure = HttpExchange::Failure::tooDeep;
        out.error = QStringLiteral("the reply is nested deeper than %1 levels, which no Google service sends")
                        .arg(kMaxJsonDepth);
    }
    co_return out;
}

} // namespace vantrel
