#include "admin/client/admin_error.h"

#include <QHash>
#include <charconv>
#include <cmath>

namespace vantrel {

// The base class is initialised before the members, so the text is built from the parameters
// before they are moved from. With name "maxResults" and value 0 it reads "Invalid argument
// (maxResults): 0", and with the message "too small" it becomes "Invalid argument (maxResults):
// too small: 0".
ArgumentError::ArgumentError(QString name, QString message, QString valueText)
    : AdminError(message.isEmpty() ? QStringLiteral("Invalid argument (%1): %2").arg(name, valueText)
                                   : QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, valueText)),
      name(std::move(name)),
      message(std::move(message)),
      valueText(std::move(valueText))
{ }

// The quotes set a text value apart from a number and make an empty one visible. Quotes inside the
// value are not escaped.
ArgumentError ArgumentError::withText(const QString& name, const QString& message, const QString& value)
{
    return ArgumentError(name, message, QLatin1Char('"') + value + QLatin1Char('"'));
}

ArgumentError ArgumentError::withInt(const QString& name, const QString& message, qint64 value)
{
    return ArgumentError(name, message, QString::number(value));
}

ArgumentError ArgumentError::withDouble(const QString& name, const QString& message, double value)
{
    return ArgumentError(name, message, doubleText(value));
}

// Gives the shortest digits that read back as the same double, and keeps the result recognisable
// as a floating-point number: 3 gives "3.0", 0.1 gives "0.1" and 1e22 gives "1e+22".
QString doubleText(double value)
{
    // NaN and the infinities must be handled first; to_chars would spell them "nan" and "inf", and
    // the test below would add ".0" to them.
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

// The message is inserted last, so a "%1" inside it stays as it is. A reply without a message
// shows as "HTTP 404: null".
ServerError::ServerError(int status, std::optional<QString> message, std::optional<nlohmann::ordered_json> body)
    : AdminError(QStringLiteral("HTTP %1: %2").arg(status).arg(message.value_or(QStringLiteral("null")))),
      status(status),
      message(std::move(message)),
      body(std::move(body))
{ }

QString ServerError::statusName() const
{
    return body ? rest::parseErrorBody(status, *body).status : QString();
}

ServerError ServerError::fromReply(int httpStatus, const QByteArray& bytes)
{
    return fromErrorBody(rest::parseErrorBody(httpStatus, bytes));
}

ServerError ServerError::fromErrorBody(const rest::ErrorBody& parsed)
{
    std::optional<QString> message = parsed.message;
    if (!parsed.hasErrorObject)
        message = QStringLiteral("No error details. HTTP status was: %1.").arg(parsed.httpStatus);
    return ServerError(parsed.code, std::move(message), parsed.json);
}

// The lookup is exact and case-sensitive. The "unknown" code of FirebaseFirestoreAdminException
// has no entry, so it gets the general text at the end.
QString platformErrorCodeMessage(const QString& code)
{
    static const QHash<QString, QString> messages = {
        {QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Client specified an invalid argument.")},
        {QStringLiteral("FAILED_PRECONDITION"),
            QStringLiteral(
                "Request cannot be executed in the current system state, such as deleting a non-empty directory.")},
        {QStringLiteral("OUT_OF_RANGE"), QStringLiteral("Client specified an invalid range.")},
        {QStringLiteral("UNAUTHENTICATED"),
            QStringLiteral("Request not authenticated due to missing, invalid or expired OAuth token.")},
        {QStringLiteral("PERMISSION_DENIED"),
            QStringLiteral(
                "Client does not have sufficient permission. This can happen because the OAuth token does not "
                "have the right scopes, the client does not have permission, or the API has not been enabled "
                "for the client project.")},
        {QStringLiteral("NOT_FOUND"),
            QStringLiteral(
                "Specified resource not found, or the request is rejected due to undisclosed reasons such as "
                "whitelisting.")},
        {QStringLiteral("CONFLICT"),
            QStringLiteral(
                "Concurrency conflict, such as read-modify-write conflict. Only used by a few legacy services. "
                "Most services use ABORTED or ALREADY_EXISTS instead of this. Refer to the service-specific "
                "documentation to see which one to handle in your code.")},
        {QStringLiteral("ABORTED"), QStringLiteral("Concurrency conflict, such as read-modify-write conflict.")},
        {QStringLiteral("ALREADY_EXISTS"),
            QStringLiteral("The resource that a client tried to create already exists.")},
        {QStringLiteral("RESOURCE_EXHAUSTED"),
            QStringLiteral("Either out of resource quota or reaching rate limiting.")},
        {QStringLiteral("CANCELLED"), QStringLiteral("Request cancelled by the client.")},
        {QStringLiteral("DATA_LOSS"),
            QStringLiteral(
                "Unrecoverable data loss or data corruption. The client should report the error to the user.")},
        {QStringLiteral("INTERNAL"), QStringLiteral("Internal server error. Typically a server bug.")},
        {QStringLiteral("UNAVAILABLE"),
            QStringLiteral("Service unavailable. Typically the server is temporarily down. This error code is also "
                           "assigned to local network errors (connection refused, no route to host).")},
        {QStringLiteral("DEADLINE_EXCEEDED"),
            QString::fromUtf8(
                "Request deadline exceeded. This will happen only if the caller sets a deadline that is "
                "shorter than the target API\u2019s default deadline (i.e. requested deadline is not enough "
                "for the server to process the request), and the request did not finish within the "
                "deadline.")},
    };
    const auto it = messages.constFind(code);
    if (it != messages.constEnd()) return it.value();
    return QStringLiteral("Unknown server error. Typically a server bug. This error code is also assigned to local "
                          "response parsing (unmarshal) errors, and a wide range of other low-level I/O errors that "
                          "are not easily diagnosable.");
}

namespace {

// Writes a readable form, not JSON: keys and strings have no quotes and nothing is escaped, so the
// result cannot be parsed back. {"a": [1, 2.0, null]} becomes "{a: [1, 2.0, null]}". Nested values
// append to the same string.
void appendTextForm(QString& out, const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += QString::fromStdString(it.key());
            out += QStringLiteral(": ");
            appendTextForm(out, it.value());
        }
        out += QLatin1Char('}');
        break;
    }
    case nlohmann::ordered_json::value_t::array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            appendTextForm(out, item);
        }
        out += QLatin1Char(']');
        break;
    }
    case nlohmann::ordered_json::value_t::string:
        out += QString::fromStdString(value.get_ref<const std::string&>());
        break;
    case nlohmann::ordered_json::value_t::number_float:
        // Going through doubleText keeps 2.0 distinct from the integer 2.
        out += doubleText(value.get<double>());
        break;
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
        out += QStringLiteral("null");
        break;
    // Integers and booleans end up here, and their JSON text is already the wanted form.
    default:
        out += QString::fromStdString(value.dump());
        break;
    }
}

} // namespace

QString jsonTextForm(const nlohmann::ordered_json& value)
{
    QString out;
    appendTextForm(out, value);
    return out;
}

// An absent value and a JSON null give the same text.
QString jsonTextForm(const std::optional<nlohmann::ordered_json>& value)
{
    return value ? jsonTextForm(*value) : QStringLiteral("null");
}

// The derived class passes the finished text, because AdminError needs it before service, rawCode
// and storedMessage exist.
FirebaseAdminException::FirebaseAdminException(
    QString service, QString rawCode, std::optional<QString> message, QString textForm)
    : AdminError(textForm), service(std::move(service)), rawCode(std::move(rawCode)), storedMessage(std::move(message))
{ }

// Joins the service and the raw code in lower case with hyphens: "auth" and "INVALID_ARGUMENT"
// give "auth/invalid-argument".
QString FirebaseAdminException::codeOf(const QString& service, const QString& rawCode)
{
    QString raw = rawCode;
    raw.replace(QLatin1Char('_'), QLatin1Char('-'));
    return service + QLatin1Char('/') + raw.toLower();
}

// A given message wins even when it is empty; only an absent one falls back to the platform table.
QString FirebaseAdminException::messageOf(const QString& rawCode, const std::optional<QString>& message)
{
    return message ? *message : platformErrorCodeMessage(rawCode);
}

QString FirebaseAdminException::code() const
{
    return codeOf(service, rawCode);
}

QString FirebaseAdminException::message() const
{
    return messageOf(rawCode, storedMessage);
}

// The caller's own message takes precedence over the standard text of the code. If this still
// yields none, messageOf supplies the platform text.
std::optional<QString> FirebaseAuthAdminException::resolve(
    AuthClientErrorCode code, const std::optional<QString>& message)
{
    return message ? message : authClientErrorCodeMessage(code);
}

// The message is copied rather than moved, because two arguments of the base constructor read it
// and their order of evaluation is not fixed. Moving it in one could leave the other with an
// emptied value.
FirebaseAuthAdminException::FirebaseAuthAdminException(AuthClientErrorCode errorCode, std::optional<QString> message)
    : FirebaseAdminException(QStringLiteral("auth"), authClientErrorCodeName(errorCode), resolve(errorCode, message),
        QStringLiteral("FirebaseAuthAdminException: ")
            + codeOf(QStringLiteral("auth"), authClientErrorCodeName(errorCode)) + QStringLiteral(": ")
            + messageOf(authClientErrorCodeName(errorCode), resolve(errorCode, message))),
      errorCode(errorCode)
{ }

// The server's message serves only to find the client code and is not carried over, so the
// exception shows the standard text of that code. An absent or unrecognised message gives unknown.
FirebaseAuthAdminException FirebaseAuthAdminException::fromServerError(const ServerError& error)
{
    const auto code = error.message ? authServerToClientCode(*error.message) : std::nullopt;
    return FirebaseAuthAdminException(code.value_or(AuthClientErrorCode::unknown));
}

// The code is "firestore/unknown" whatever the server reported, so a caller that must tell
// failures apart has to use serverError, through its status or statusName. The body is added to
// the text in its readable form, followed by a space, and an absent body shows as "null".
FirebaseFirestoreAdminException::FirebaseFirestoreAdminException(const ServerError& error)
    : FirebaseAdminException(QStringLiteral("firestore"), QStringLiteral("unknown"), error.message,
        QStringLiteral("FirebaseFirestoreAdminException: ")
            + codeOf(QStringLiteral("firestore"), QStringLiteral("unknown")) + QStringLiteral(": ")
            + messageOf(QStringLiteral("unknown"), error.message) + QLatin1Char(' ') + jsonTextForm(error.body)
            + QLatin1Char(' ')),
      serverError(error)
{ }

} // namespace vantrel
