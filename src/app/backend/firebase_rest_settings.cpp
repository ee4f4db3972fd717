#include "backend/firebase_rest_settings.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace vantrel {

namespace {

QString serviceRoot(const FirebaseRestSettings& s, const char* googleHost)
{
    // The emulator serves each service below a path named after the host.
    if (!s.emulatorHost.isEmpty()) return QStringLiteral("http://%1/%2").arg(s.emulatorHost, QLatin1String(googleHost));
    return QStringLiteral("https://%1").arg(QLatin1String(googleHost));
}

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QUrl FirebaseRestSettings::identityToolkitUrl(const QString& method) const
{
    return QUrl(serviceRoot(*this, "identitytoolkit.googleapis.com") + QStringLiteral("/v1/accounts:") + method
        + QStringLiteral("?key=") + encoded(apiKey));
}

QUrl FirebaseRestSettings::secureTokenUrl() const
{
    return QUrl(serviceRoot(*this, "securetoken.googleapis.com") + QStringLiteral("/v1/token?key=") + encoded(apiKey));
}

QString FirebaseRestSettings::documentsRoot() const
{
    const QString root = emulatorHost.isEmpty() ? QStringLiteral("https://firestore.googleapis.com")
                                                : QStringLiteral("http://%1").arg(emulatorHost);
    return root + QStringLiteral("/v1/projects/") + encoded(projectId)
        + QStringLiteral("/databases/(default)/documents");
}

QString FirebaseRestSettings::problem() const
{
    QStringList missing;
    if (apiKey.trimmed().isEmpty()) missing << QStringLiteral("the web API key (apiKey)");
    if (projectId.trimmed().isEmpty()) missing << QStringLiteral("the project id (projectId)");
    if (!missing.isEmpty())
        return QStringLiteral("The Firebase backend is chosen, but %1 is not set. Copy it from the Firebase console "
                              "(Project settings, General) into the backend settings.")
            .arg(missing.join(QStringLiteral(" and ")));
    static const QRegularExpression projectForm(QStringLiteral("^[a-z0-9][a-z0-9-]{2,61}[a-z0-9]$"));
    if (!projectForm.match(projectId).hasMatch())
        return QStringLiteral("The Firebase project id \"%1\" is not a project id: it has 4 to 63 lower-case letters, "
                              "digits and dashes, as shown in the Firebase console (Project settings, General).")
            .arg(projectId);
    if (!emulatorHost.isEmpty()) {
        static const QRegularExpression hostForm(QStringLiteral("^[A-Za-z0-9.\\-]+:[0-9]{1,5}$"));
        if (!hostForm.match(emulatorHost).hasMatch())
            return QStringLiteral("The emulator address \"%1\" is not of the form host:port (for example "
                                  "127.0.0.1:9099).")
                .arg(emulatorHost);
    }
    return {};
}

} // namespace vantrel
