#pragma once
// Admin apps for tests that make no request.
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/firestore.h"
#include "test_keys.h"

namespace vantrel::test {

inline FirebaseAdminApp testApp(const QString& projectId)
{
    const Credential credential
        = Credential::cert("svc@" + projectId + ".iam.gserviceaccount.com", testPrivateKeyPem(), "1234");
    return FirebaseAdminApp::initializeApp(projectId, credential, AdminSettings());
}

inline Firestore testFirestore(const QString& projectId)
{
    return Firestore(testApp(projectId));
}

} // namespace vantrel::test
