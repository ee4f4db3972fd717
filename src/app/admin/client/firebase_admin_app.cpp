#include "admin/client/firebase_admin_app.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

namespace vantrel {

namespace {

QUrl plainHttp(const QString& hostPort, const QString& path)
{
    return QUrl(QStringLiteral("http://") + hostPort + path);
}

} // namespace

bool isValidProjectId(const QString& projectId)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+:)?[a-z](?:[a-z0-9-]{0,28}[a-z0-9])?")));
    return projectId.size() <= 300 && pattern.match(projectId).hasMatch();
}

AdminSettings AdminSettings::fromEnvironment()
{
    AdminSettings settings;
    const QString firestore = qEnvironmentVariable("FIRESTORE_EMULATOR_HOST").trimmed();
    const QString auth = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").trimmed();
    if (!firestore.isEmpty()) settings.firestoreApiHost = plainHttp(firestore, QStringLiteral("/"));
    if (!auth.isEmpty()) settings.authApiHost = plainHttp(auth, QStringLiteral("/identitytoolkit.googleapis.com/"));
    return settings;
}

AdminSettings AdminSettings::forEmulator(const QString& hostPort)
{
    AdminSettings settings;
    settings.firestoreApiHost = plainHttp(hostPort, QStringLiteral("/"));
    settings.authApiHost = plainHttp(hostPort, QStringLiteral("/identitytoolkit.googleapis.com/"));
    return settings;
}

FirebaseAdminApp::FirebaseAdminApp(QString projectId, Credential credential, AdminSettings settings)
    : projectId(std::move(projectId)),
      credential(std::move(credential)),
      authApiHost(settings.authApiHost),
      firestoreApiHost(settings.firestoreApiHost),
      nam_(settings.networkAccessManager)
{ }

FirebaseAdminApp FirebaseAdminApp::initializeApp(QString projectId, Credential credential, AdminSettings settings)
{
    if (!isValidProjectId(projectId))
        throw ArgumentError::withText(QStringLiteral("projectId"),
            QStringLiteral("not a Google Cloud project id (lowercase letters, digits and hyphens)"), projectId);
    return FirebaseAdminApp(std::move(projectId), std::move(credential), std::move(settings));
}

QNetworkAccessManager* FirebaseAdminApp::networkAccessManager() const
{
    return nam_ ? nam_.data() : sharedNetworkAccessManager();
}

} // namespace vantrel
