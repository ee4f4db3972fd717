#pragma once
// The error notice of the Firestore screens in plain words. A failure of the
// admin client says what happened and, where there is something to do, what
// to do; the service's own sentence is kept (in brackets or after a colon),
// cut to a sensible length. Exception class names, error codes and raw JSON
// are never part of it.
//
//     runScreenTask(this, task, apply, {.errorText = firestoreErrorText});
#include <QString>
#include <exception>
#include <optional>

namespace vantrel {

// - A Firestore server error (FirebaseFirestoreAdminException, ServerError),
//   by HTTP status: 5xx "Firestore did not answer (503: <sentence>). Try
//   again in a moment.", 400 refused with the sentence, 401/403 access
//   refused, 404 not found (a missing database by name), 409/412/FAILED_PRECONDITION changed or already
//   exists, 429 too many requests; a FAILED_PRECONDITION that asks for an
//   index ends with "Create it here: " and the service's link, whole;
// - NetworkError: Firestore could not be reached, with the transport's reason;
// - TokenError: the project's service-account key was refused, with the reason;
// - ResponseFormatError: Firestore's reply could not be read;
// - FirebaseAuthAdminException: its message;
// - anything else (ArgumentError, StateError, ...): its message without a
//   class-name prefix.
QString firestoreErrorText(const std::exception& e);

// The link to create the index a query needs (create_composite= or
// create_exemption=) inside a text of firestoreErrorText; none otherwise.
std::optional<QString> indexCreationLink(const QString& errorText);

} // namespace vantrel
