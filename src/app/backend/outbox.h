#pragma once
// The local outbox: e-mails the embedded backend would send, written as one
// plain-text message file each into a folder the user can open. The folder
// and the files are owner-only. A message that cannot be written is the mail
// service's own failure: AuthException "internal-error" naming the folder.
#include <QString>

namespace vantrel::outbox {

// The message carrying the one-time code that verifies `to`'s address.
void writeVerificationMail(const QString& folder, const QString& to, const QString& code, qint64 expiresAt);
// The message carrying the one-time code that resets the password of the
// account `to`.
void writeResetMail(const QString& folder, const QString& to, const QString& code, qint64 expiresAt);

} // namespace vantrel::outbox
