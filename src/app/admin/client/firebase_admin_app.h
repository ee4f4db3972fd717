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

class FirebaseAdminApp {
public:
    // No network access.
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
