#pragma once
// What went wrong, as a value a screen can act on: the kind of failure, the
// message for the user and the server's own code. Every exception becomes one
// through failureOf(); exceptions that know their kind say so by deriving
// from FailureSource (the SQL connection's, the HTTP seam's, Cancelled).
//
//     ScreenTaskOptions options;
//     options.onError = [this](const Failure& failure) {
//         if (failure.kind == Failure::Kind::connectionLost) offerReconnect();
//         else showError(this, failure.message);
//     };
//
// A Failure converts to its message, so a handler written for a QString
// takes one too.
#include <QString>
#include <exception>
#include <stdexcept>

namespace vantrel {

struct Failure {
    enum class Kind {
        // The connection broke: nothing more came back, and the next request
        // opens a new one.
        connectionLost,
        // The peer did not answer in time (a read: trying again is safe).
        noAnswer,
        // A write reached the peer but its answer was lost: whether it was
        // carried out is unknown.
        outcomeUnknown,
        // The server answered and refused (`code` holds its code).
        refused,
        notFound,
        // The request clashed with the stored state (a duplicate key, a
        // changed document, a lock).
        conflict,
        // The input was refused before or by the server as malformed.
        invalid,
        // The work was cancelled by its owner: never shown to a user.
        cancelled,
        // A failure on this machine (a file, the keyring, memory).
        local,
        other,
    };

    Kind kind = Kind::other;
    QString message;
    // The server's code: a MySQL error number, an HTTP status or a service's
    // status name; empty when there is none.
    QString code;

    bool isCancelled() const { return kind == Kind::cancelled; }
    operator QString() const { return message; }
};

// The name of a kind, for logs and test output ("connectionLost").
const char* failureKindName(Failure::Kind kind);

// Mixed into an exception that knows what kind of failure it is.
class FailureSource {
public:
    virtual ~FailureSource() = default;
    virtual Failure failure() const = 0;
};

// Thrown by work that ended because its owner cancelled it.
class Cancelled : public std::runtime_error, public FailureSource {
public:
    Cancelled();
    Failure failure() const override;
};

// The failure an exception stands for. A FailureSource gives its own; a
// std::exception of another type is `other` (`local` for a failed
// allocation or file system call, `invalid` for std::invalid_argument and
// std::out_of_range) with its text as the message; anything else is `other`
// with an empty message (the screen puts its generic text there). A null
// pointer gives `other` with an empty message too.
Failure failureOf(std::exception_ptr error);

// The kind of an HTTP error status: 400 invalid, 401/403 refused, 404
// notFound, 409/412 conflict, anything else refused.
Failure::Kind failureKindOfHttpStatus(int status);

} // namespace vantrel
