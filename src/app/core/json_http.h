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

#include <stdexcept>

#include <QCoro/QCoroTask>

#include "core/failure.h"
#include "core/task_slot.h"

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
    // cancelled: the request's owner cancelled it (its reply was aborted, or
    // it was never sent); not a failure to show anyone.
    enum class Failure { none, notSent, noAnswer, tooLarge, tooLate, tooDeep, cancelled };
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

// What an exchange that did not succeed stands for: the transport failure
// (notSent: connectionLost, noAnswer and tooLate: noAnswer, cancelled), or
// for an answered exchange with an error status the status's kind with the
// status as its code. `message` is the exchange's error, or the status.
Failure failureOf(const HttpExchange& exchange);

// An exchange that did not succeed, thrown by callers that have no error type
// of their own for it.
class HttpError : public std::runtime_error, public FailureSource {
public:
    explicit HttpError(const HttpExchange& exchange);
    Failure failure() const override { return failure_; }

private:
    Failure failure_;
};

// Sends one request and gathers its reply within httpLimits(); never throws
// for what the network or the peer did. Once `cancel` is cancelled the reply
// is aborted (a request not sent yet is not sent) and the exchange ends as
// cancelled.
QCoro::Task<HttpExchange> exchangeHttp(QNetworkAccessManager* nam, QByteArray method, QUrl url, HttpHeaders headers,
                                       QByteArray body, async::CancelToken cancel = {});

} // namespace vantrel
