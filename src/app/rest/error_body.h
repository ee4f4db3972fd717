#pragma once
// The error bodies of Google's REST services: {"error": {"code": 404,
// "message": "...", "status": "NOT_FOUND"}}, sent alone, or as the one
// element of a list (a streamed reply such as runQuery's); the token
// service's OAuth form {"error": "invalid_grant", "error_description": ...};
// Identity Toolkit's codes in the message ("EMAIL_EXISTS", "WEAK_PASSWORD :
// Password should be at least 6 characters").
#include <QByteArray>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel::rest {

struct ErrorBody {
    int httpStatus = 0;
    // The error object's "code" when it holds a number (as a number or a
    // text), the HTTP status otherwise.
    int code = 0;
    // Whether the body holds an error object (the OAuth form is none).
    bool hasErrorObject = false;
    // The error object's "message"; the OAuth form's description.
    std::optional<QString> message;
    // The error object's "status" ("FAILED_PRECONDITION"); empty when none.
    QString status;
    // The OAuth form's error ("invalid_grant"); empty when none.
    QString oauthError;
    // The body as JSON; none when it is empty or not JSON.
    std::optional<nlohmann::ordered_json> json;

    // Identity Toolkit's code: the message up to " : ", or the OAuth error.
    QString identityCode() const;
};

ErrorBody parseErrorBody(int httpStatus, const QByteArray& body);
ErrorBody parseErrorBody(int httpStatus, const nlohmann::ordered_json& body);

} // namespace vantrel::rest
