#pragma once
// One Firebase project as the admin client sees it: project, credential and
// the base addresses of the two REST services.
#include <QPointer>
#include <QString>
#include <QUrl>

#include "admin/client/credential.h"

class QNetworkAccessManager;

namespace vantrel {

inline const QString kAuthApiHost = QStringLiteral("https://identitytoolkit.googleapis.com/");
inline const QString kFirestoreApiHost = QStringLiteral("https://firestore.googleapis.com/");

// Where the two services are reached.
struct AdminSettings {
    QUrl authApiHost = QUrl(kAuthApiHost);
    QUrl firestoreApiHost = QUrl(kFirestoreApiHost);
    QPointer<QNetworkAccessManager> networkAccessManager; // none: the shared one

    // Google's addresses, or plain http on host:port when
    // FIRESTORE_EMULATOR_HOST / FIREBASE_AUTH_EMULATOR_HOST are set (Auth then
    // under /identitytoolkit.googleapis.com/).
    static AdminSettings fromEnvironment();
    // Both services on one emulator at host:port.
    static AdminSettings forEmulator(const QString& hostPort);
};

// A project id as Google issues them: lowercase letters, digits and hyphens,
// starting with a letter and not ending with a hyphen, at most 30 characters,
// optionally after a domain and a colon ("example.com:my-project"). Short ids
// ("demo") are accepted: emulators use them.
bool isValidProjectId(const QString& projectId);

class FirebaseAdminApp {
public:
    // No network access. ArgumentError for a project id that is not one
    // (isValidProjectId), which would otherwise change the requests' paths.
    static FirebaseAdminApp initializeApp(
        QString projectId, Credential credential, AdminSettings settings = AdminSettings::fromEnvironment());

    QString projectId;
    Credential credential;
    QUrl authApiHost;
    QUrl firestoreApiHost;

    QNetworkAccessManager* networkAccessManager() const;

private:
    FirebaseAdminApp(QString projectId, Credential credential, AdminSettings settings);
    QPointer<QNetworkAccessManager> nam_;
};

} // namespace vantrel
