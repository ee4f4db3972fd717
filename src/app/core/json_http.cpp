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
    QNetworkReply* reply = nam->sendCustomRequest(request, method, body);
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
        out.error = reply->error() == QNetworkReply::OperationCanceledError
            ? QStringLiteral("no reply within %1 seconds, or the request was ended").arg(limits.silenceMs / 1000)
            : reply->errorString();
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
