#include "firestore_model/firestore_error_text.h"

#include <QRegularExpression>
#include <optional>

#include "admin/client/admin_error.h"
#include "core/web_links.h"

namespace vantrel {

namespace {

// Longest service sentence shown, in characters (before the ellipsis).
constexpr qsizetype kMaxSentence = 200;

const QChar kEllipsis(0x2026);

// One line of at most kMaxSentence characters, cut after a whole word when
// there is one in the second half (a long link is cut inside).
QString shortSentence(const QString& text)
{
    QString s = text.simplified();
    if (s.size() <= kMaxSentence) return s;
    qsizetype cut = s.lastIndexOf(QLatin1Char(' '), kMaxSentence);
    if (cut < kMaxSentence / 2) {
        cut = kMaxSentence;
        if (s.at(cut - 1).isHighSurrogate()) --cut;
    }
    s.truncate(cut);
    while (!s.isEmpty() && QStringLiteral(" ,;:-(").contains(s.back())) s.chop(1);
    return s + kEllipsis;
}

// A sentence to put in brackets: without its closing full stop.
QString bare(const QString& sentence)
{
    if (sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QStringLiteral(".."))) return sentence.chopped(1);
    return sentence;
}

// A sentence that stands on its own: with a closing mark.
QString closed(const QString& sentence)
{
    if (sentence.isEmpty()) return sentence;
    const QChar last = sentence.back();
    if (last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?') || last == kEllipsis)
        return sentence;
    return sentence + QLatin1Char('.');
}

QString capitalised(QString text)
{
    if (!text.isEmpty()) text[0] = text.at(0).toUpper();
    return text;
}

// " (sentence)" or nothing.
QString inBrackets(const std::optional<QString>& sentence)
{
    return sentence ? QStringLiteral(" (") + bare(*sentence) + QLatin1Char(')') : QString();
}

// "(status: sentence)" or "(status)".
QString statusInBrackets(int status, const std::optional<QString>& sentence)
{
    return QStringLiteral("(%1%2)").arg(status).arg(sentence ? QStringLiteral(": ") + bare(*sentence) : QString());
}

// The service's own sentence: none when the reply had no error object (the
// client then makes up "No error details. HTTP status was: N.") or when the
// message is itself a JSON text.
std::optional<QString> serviceSentence(const std::optional<QString>& message)
{
    if (!message) return std::nullopt;
    const QString text = message->trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression madeUp(QStringLiteral("^No error details\\. HTTP status was: -?\\d+\\.$"));
    if (madeUp.match(text).hasMatch()) return std::nullopt;
    if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) return std::nullopt;
    return shortSentence(text);
}

// "The query requires an index. You can create it here: <link>" as the
// sentence without the link, and the link whole: a cut link opens nothing.
std::optional<QString> indexLinkOf(const std::optional<QString>& message, std::optional<QString>* sentence)
{
    if (!message) return std::nullopt;
    for (const QString& link : webLinks(*message)) {
        if (!link.contains(QLatin1String("create_composite=")) && !link.contains(QLatin1String("create_exemption=")))
            continue;
        QString rest = QString(*message).replace(link, QString()).simplified();
        static const QRegularExpression invitation(
            QStringLiteral("\\s*You can create it here:?\\s*$"), QRegularExpression::CaseInsensitiveOption);
        rest.remove(invitation);
        *sentence = serviceSentence(rest);
        return link;
    }
    return std::nullopt;
}

QString serverErrorText(const ServerError& error)
{
    const int status = error.status;
    std::optional<QString> sentence = serviceSentence(error.message);
    const QString name = error.statusName();
    if (name == QLatin1String("FAILED_PRECONDITION")) {
        if (const std::optional<QString> link = indexLinkOf(error.message, &sentence))
            return QStringLiteral("This query needs an index that Firestore does not have%1. Create it here: %2")
                .arg(inBrackets(sentence), *link);
    }

    if (status >= 500 && status <= 599)
        return QStringLiteral("Firestore did not answer %1. Try again in a moment.")
            .arg(statusInBrackets(status, sentence));
    if (name == QLatin1String("FAILED_PRECONDITION") && sentence
        && sentence->contains(QLatin1String("index"), Qt::CaseInsensitive))
        return QStringLiteral("This query needs an index that Firestore does not have%1.").arg(inBrackets(sentence));
    if (status == 409 || status == 412 || name == QLatin1String("FAILED_PRECONDITION"))
        return QStringLiteral("The document was changed or already exists%1. Reload to see its current state.")
            .arg(inBrackets(sentence));
    if (status == 404 && error.message) {
        // The service names a missing database (also "(default)" in a project without Firestore).
        static const QRegularExpression missingDatabase(
            QStringLiteral("^The database (\\S+) does not exist (?:for|in) project ([^\\s.]+)"));
        const QRegularExpressionMatch m = missingDatabase.match(error.message->trimmed());
        if (m.hasMatch())
            return QStringLiteral("The database \"%1\" does not exist in project \"%2\".")
                .arg(m.captured(1), m.captured(2));
    }
    switch (status) {
    case 400:
        return sentence ? QStringLiteral("Firestore refused the request: %1").arg(closed(*sentence))
                        : QStringLiteral("Firestore refused the request as invalid.");
    case 401:
    case 403:
        return QStringLiteral("Firestore refused access%1. The project's service account needs access to Firestore "
                              "in this project.")
            .arg(inBrackets(sentence));
    case 404:
        return QStringLiteral("Not found in Firestore%1. The document or collection may have been deleted.")
            .arg(inBrackets(sentence));
    case 429:
        return QStringLiteral("Firestore got too many requests or its quota is used up%1. Try again later.")
            .arg(inBrackets(sentence));
    default:
        break;
    }
    if (status >= 400 && status <= 499)
        return QStringLiteral("Firestore refused the request %1.").arg(statusInBrackets(status, sentence));
    return QStringLiteral("Firestore answered with an error %1.").arg(statusInBrackets(status, sentence));
}

// "invalid_grant: Invalid JWT Signature." -> "Invalid JWT Signature."; a
// lone OAuth code in words.
QString tokenReason(const QString& message)
{
    static const QRegularExpression prefix(
        QStringLiteral("^Failed to obtain access credentials(?: \\(HTTP -?\\d+\\))?:\\s*"));
    QString reason = message;
    reason.remove(prefix);
    static const QRegularExpression code(
        QStringLiteral("^([a-z]+(?:_[a-z]+)+)(?::\\s*(.*))?$"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = code.match(reason);
    if (m.hasMatch()) {
        const QString described = m.captured(2).trimmed();
        reason = described.isEmpty() ? m.captured(1).replace(QLatin1Char('_'), QLatin1Char(' ')) : described;
    }
    if (reason.trimmed() == QLatin1String("no error details")) return QString();
    return reason;
}

// "SomeError: text" or "ns::SomeException: text" -> "text".
QString withoutClassName(const QString& text)
{
    static const QRegularExpression prefix(
        QStringLiteral("^(?:[A-Za-z_][A-Za-z0-9_]*::)*[A-Z][A-Za-z0-9_]*(?:Exception|Error)\\s*:\\s*"));
    QString out = text;
    out.remove(prefix);
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("Something went wrong.") : out;
}

QString argumentText(const ArgumentError& error)
{
    const QString message = error.message.trimmed();
    if (message.isEmpty()) return QStringLiteral("Invalid value: ") + error.valueText;
    QString unquoted = error.valueText;
    if (unquoted.size() >= 2 && unquoted.startsWith(QLatin1Char('"')) && unquoted.endsWith(QLatin1Char('"')))
        unquoted = unquoted.mid(1, unquoted.size() - 2);
    // The library's longer messages name the value themselves.
    if (!unquoted.isEmpty() && message.contains(unquoted)) return capitalised(message);
    QString text = message;
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return capitalised(text) + QStringLiteral(": ") + error.valueText;
}

} // namespace

std::optional<QString> indexCreationLink(const QString& errorText)
{
    for (const QString& link : webLinks(errorText))
        if (link.contains(QLatin1String("create_composite=")) || link.contains(QLatin1String("create_exemption=")))
            return link;
    return std::nullopt;
}

QString firestoreErrorText(const std::exception& e)
{
    if (const auto* firestore = dynamic_cast<const FirebaseFirestoreAdminException*>(&e))
        return serverErrorText(firestore->serverError);
    if (const auto* server = dynamic_cast<const ServerError*>(&e)) return serverErrorText(*server);
    if (const auto* auth = dynamic_cast<const FirebaseAuthAdminException*>(&e)) {
        if (auth->errorCode == AuthClientErrorCode::unknown && !auth->storedMessage)
            return QStringLiteral("Firebase Authentication failed without saying why. Try again in a moment.");
        return auth->message().trimmed();
    }
    if (const auto* admin = dynamic_cast<const FirebaseAdminException*>(&e)) return admin->message().trimmed();
    if (const auto* network = dynamic_cast<const NetworkError*>(&e)) {
        const QString reason = shortSentence(network->message);
        return QStringLiteral("Could not reach Firestore%1. Check the connection and try again.")
            .arg(reason.isEmpty() ? QString() : QStringLiteral(" (") + bare(reason) + QLatin1Char(')'));
    }
    if (const auto* token = dynamic_cast<const TokenError*>(&e)) {
        const QString reason = shortSentence(tokenReason(token->message));
        return QStringLiteral("The project's service-account key was refused%1. Check that the key is still valid.")
            .arg(reason.isEmpty() ? QString() : QStringLiteral(" (") + bare(reason) + QLatin1Char(')'));
    }
    if (const auto* format = dynamic_cast<const ResponseFormatError*>(&e)) {
        const QString detail = shortSentence(format->detail);
        return QStringLiteral("Firestore's reply could not be read%1.")
            .arg(detail.isEmpty() ? QString() : QStringLiteral(" (") + bare(detail) + QLatin1Char(')'));
    }
    if (const auto* argument = dynamic_cast<const ArgumentError*>(&e)) return argumentText(*argument);
    if (const auto* state = dynamic_cast<const StateError*>(&e)) return withoutClassName(state->message);
    return withoutClassName(QString::fromUtf8(e.what()));
}

} // namespace vantrel
