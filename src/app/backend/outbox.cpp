/*
 * Turns one-time codes into plain-text message files in a local folder. The two public writers
 * near the end choose the subject, the body and a short kind, and both pass through writeMail,
 * which makes the folder if needed, picks a fresh file name and writes the whole message. Nothing
 * is remembered between calls: a message depends on its arguments, the clock and a few random
 * bytes.
 */
#include "backend/outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backend/backend.h"
#include "backend/password_hash.h"

namespace vantrel::outbox {
namespace {

// `kind` becomes part of the file name, so it must be Latin-1 text that a file name may contain.
void writeMail(const QString& outbox, const QString& to, const QString& subject, const QString& body, const char* kind)
{
    // Not sending the e-mail is the mail service's own failure, reported
    // like the service's other errors.
    const auto fail = [&](const QString& reason) {
        return AuthException(QStringLiteral("internal-error"),
            QStringLiteral("The e-mail could not be sent: Vantrel cannot write it into its outbox "
                           "folder %1 (%2). Check that you may write there.")
                .arg(QDir::toNativeSeparators(outbox), reason));
    };
    // Permissions are set just when the folder is made here; a folder that already exists keeps
    // the ones it has.
    if (!QFileInfo(outbox).isDir()) {
        if (!QDir().mkpath(outbox)) throw fail(QStringLiteral("the folder cannot be created"));
        QFile::setPermissions(outbox, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // One instant serves both the file name and the Date header, so the two agree.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // With kind "reset-password" at 14:07:09.042 UTC on 5 March 2024 the name reads
    // 20240305-140709-042-reset-password-a1b2c3.txt, the last part being random. Names sort by
    // time, and the six hex digits keep apart messages written in the same millisecond.
    const QString name = QStringLiteral("%1-%2-%3.txt")
                             .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), QLatin1String(kind),
                                 QString::fromLatin1(passwords::randomBytes(3).toHex()));
    QFile file(QDir(outbox).filePath(name));
    // NewOnly makes the open fail if the name is taken, so a clash raises an error instead of
    // overwriting an earlier message.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw fail(file.errorString());
    // Done while the file is still empty, before the one-time code goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // All four values go into one arg call, which substitutes in a single pass: a "%1" inside the
    // subject or the body stays as it is.
    const QString text = QStringLiteral("From: Vantrel <no-reply@vantrel.invalid>\n"
                                        "To: %1\n"
                                        "Subject: %2\n"
                                        "Date: %3\n"
                                        "Content-Type: text/plain; charset=utf-8\n"
                                        "\n%4")
                             .arg(to, subject, now.toString(Qt::RFC2822Date), body);
    const QByteArray bytes = text.toUtf8();
    // The count is compared in UTF-8 bytes, not characters. Without the flush, a full disk could
    // go unnoticed until the file closes, too late to throw.
    if (file.write(bytes) != bytes.size() || !file.flush()) throw fail(file.errorString());
}

QString expiryText(qint64 expiresAt)
{
    return QDateTime::fromSecsSinceEpoch(expiresAt, Qt::UTC).toString(Qt::RFC2822Date);
}

// "One hour" is fixed wording here and in resetBody, while the date comes from `expiresAt`; a
// caller that changes the lifetime must change both texts.
QString verificationBody(const QString& code, qint64 expiresAt)
{
    return QStringLiteral(
        "Hello,\n\n"
        "A Vantrel account was created with this e-mail address. To confirm that the address is yours,\n"
        "enter this one-time code in Vantrel: in the workspace, press \"Verify email\" beside your e-mail\n"
        "address at the top right, then type the code and press \"Verify\":\n\n"
        "    %1\n\n"
        "The code works once and expires on %2 (one hour after this message was written).\n"
        "You can use Vantrel in the meantime; verifying only confirms the address.\n\n"
        "If you did not create this account, you can ignore this message.\n\n"
        "Vantrel\n")
        .arg(code, expiryText(expiresAt));
}

QString resetBody(const QString& email, const QString& code, qint64 expiresAt)
{
    return QStringLiteral(
        "Hello,\n\n"
        "Someone asked to reset the password of the Vantrel account %1.\n"
        "To choose a new password, open Vantrel's sign-in page, press \"Forgot Password\", then\n"
        "\"Enter code\" beside \"Email magic link\", and enter this one-time code together with the new password:\n\n"
        "    %2\n\n"
        "The code works once and expires on %3 (one hour after this message was written).\n"
        "Until you use it, your current password stays valid.\n\n"
        "If you did not ask for this, ignore this message; your password does not change.\n\n"
        "Vantrel\n")
        .arg(email, code, expiryText(expiresAt));
}

} // namespace

void writeVerificationMail(const QString& folder, const QString& to, const QString& code, qint64 expiresAt)
{
    writeMail(folder, to, QStringLiteral("Verify your e-mail address for Vantrel"), verificationBody(code, expiresAt),
        "verify-email");
}

// `to` serves twice, as the recipient and as the account name shown in the body.
void writeResetMail(const QString& folder, const QString& to, const QString& code, qint64 expiresAt)
{
    writeMail(
        folder, to, QStringLiteral("Reset your Vantrel password"), resetBody(to, code, expiresAt), "reset-password");
}

} // namespace vantrel::outbox
