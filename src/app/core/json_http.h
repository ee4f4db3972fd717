#pragma once
// The one seam through which the app speaks JSON over HTTP (the admin client
// and the Firebase backend alike): one network access manager of the UI
// thread, one rule for timeouts and reply sizes, one way of telling what went
// wrong, and one abort of what is still in flight when the program ends.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

namespace vantrel {

// The process-wide network access manager of the UI thread.
QNetworkAccessManager* sharedNetworkAccessManager();
// Ends the requests still in flight on the shared manager, as aborted, so that
// the tasks awaiting them end instead of waiting for ever. For the end of a
// program (the replies would otherwise go with the application, unanswered).
void abortPendingRequests();

// What one request may take: a reply is refused past `maxReplyBytes`, a
// silence longer than `silenceMs` ends it, and so does the whole exchange
// lasting longer than `deadlineMs` (a reply that trickles in never ends
// otherwise). Shared by every request; tests lower them.
struct HttpLimits {
    qint64 maxReplyBytes = qint64(64) << 20;
    int silenceMs = 60000;
    int deadlineMs = 120000;
};
HttpLimits& httpLimits();

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// How one request ended. `failure` is none when an HTTP reply arrived whole
// and within the limits; `error` then is empty. A reply nested deeper than
// kMaxJsonDepth keeps its status but not its body.
struct HttpExchange {
    // notSent: no connection could be made, so nothing reached the peer.
    enum class Failure { none, notSent, noAnswer, tooLarge, tooLate, tooDeep };
    Failure failure = Failure::none;
    int status = 0;
    QByteArray body;
    QString error;

    bool answered() const { return failure == Failure::none; }
    // No reply at all, or none in time.
    bool unanswered() const
    {
        return failure == Failure::notSent || failure == Failure::noAnswer || failure == Failure::tooLate;
    }
    // The request may have reached the peer, but no reply told what came of
    // it: whether a write was applied is unknown.
    bool outcomeUnknown() const { return failure == Failure::noAnswer || failure == Failure::tooLate; }
};

// Sends one request and gathers its reply within httpLimits(); never throws
// for what the network or the peer did.
QCoro::Task<HttpExchange> exchangeHttp(
    QNetworkAccessManager* nam, QByteArray method, QUrl url, HttpHeaders headers, QByteArray body);

} // namespace vantrel
