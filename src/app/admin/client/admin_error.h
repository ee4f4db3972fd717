#pragma once
// Errors raised by the admin client. Every one of them derives from AdminError,
// whose what() is the text form that the screens show.
#include <QString>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "admin/client/auth_client_error_code.h"
#include "rest/error_body.h"

namespace vantrel {

class AdminError : public std::runtime_error {
public:
    explicit AdminError(const QString& text) : std::runtime_error(text.toStdString()) { }
    QString toString() const { return QString::fromUtf8(what()); }
};

// A bad argument: "Invalid argument (name): message: value".
class ArgumentError : public AdminError {
public:
    // `valueText` is the value as shown in the text form (texts already quoted).
    ArgumentError(QString name, QString message, QString valueText);

    // Helpers that render the offending value the usual way.
    static ArgumentError withText(const QString& name, const QString& message, const QString& value);
    static ArgumentError withInt(const QString& name, const QString& message, qint64 value);
    static ArgumentError withDouble(const QString& name, const QString& message, double value);

    const QString name;
    const QString message;
    const QString valueText;
};

// An operation on an object in the wrong state (a committed write batch).
class StateError : public AdminError {
public:
    explicit StateError(const QString& message) : AdminError(message), message(message) { }
    const QString message;
};

// A transport failure: no connection, TLS failure, time-out, a reply cut short.
class NetworkError : public AdminError {
public:
    explicit NetworkError(const QString& message) : AdminError(message), message(message) { }
    const QString message;
};

// The OAuth token exchange failed (revoked key, wrong e-mail, bad reply).
class TokenError : public AdminError {
public:
    explicit TokenError(const QString& message) : AdminError(message), message(message) { }
    const QString message;
};

// A successful reply that is not JSON or has a shape the client cannot read.
class ResponseFormatError : public AdminError {
public:
    explicit ResponseFormatError(const QString& detail)
        : AdminError(QStringLiteral("Unexpected response from server: ") + detail), detail(detail)
    { }
    const QString detail;
};

// A reply with an HTTP status below 200 or above 399, as the REST client
// reports it before the guards turn it into the library's exceptions.
class ServerError : public AdminError {
public:
    ServerError(int status, std::optional<QString> message, std::optional<nlohmann::ordered_json> body);
    const int status;
    // The error object's "message"; none when the body has an error object
    // without one.
    const std::optional<QString> message;
    const std::optional<nlohmann::ordered_json> body; // none when the body is not JSON

    // Reads a reply body: the "error" object (through a one-element array),
    // its "message" and "code"; falls back to "No error details. HTTP status was: N.".
    static ServerError fromReply(int httpStatus, const QByteArray& body);
    static ServerError fromErrorBody(const rest::ErrorBody& body);
    // The error object's "status" ("FAILED_PRECONDITION"), through a
    // one-element array as runQuery sends it; empty when there is none.
    QString statusName() const;
};

// Default message of a platform error code; the last row for any other code.
QString platformErrorCodeMessage(const QString& code);

// The generic text form of JSON values: maps as {key: value, ...}, lists as
// [a, b], texts without quotes, null for a missing value.
QString jsonTextForm(const nlohmann::ordered_json& value);
QString jsonTextForm(const std::optional<nlohmann::ordered_json>& value);

// Shortest text that reads back as the same double ("1.0", "90.0001", "NaN").
QString doubleText(double value);

class FirebaseAdminException : public AdminError {
public:
    FirebaseAdminException(QString service, QString rawCode, std::optional<QString> message, QString textForm);

    const QString service;
    const QString rawCode;
    const std::optional<QString> storedMessage;

    // service + "/" + raw code with "_" -> "-", lower-cased.
    QString code() const;
    // The stored message, or the platform message of the raw code.
    QString message() const;

protected:
    static QString codeOf(const QString& service, const QString& rawCode);
    static QString messageOf(const QString& rawCode, const std::optional<QString>& message);
};

// An error of the Auth side, "FirebaseAuthAdminException: code: message".
class FirebaseAuthAdminException : public FirebaseAdminException {
public:
    explicit FirebaseAuthAdminException(AuthClientErrorCode errorCode, std::optional<QString> message = std::nullopt);
    // The server message looked up with authServerToClientCode; `unknown`
    // when it is not a known server code. No message is kept.
    static FirebaseAuthAdminException fromServerError(const ServerError& error);

    const AuthClientErrorCode errorCode;

private:
    static std::optional<QString> resolve(AuthClientErrorCode code, const std::optional<QString>& message);
};

// An error of the Firestore side: raw code "unknown", the server's message,
// and the server error itself.
class FirebaseFirestoreAdminException : public FirebaseAdminException {
public:
    explicit FirebaseFirestoreAdminException(const ServerError& error);
    const ServerError serverError;
};

} // namespace vantrel
