#pragma once
#include <QString>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "backend/backend.h"

namespace vantrel {

// Start-up of the app's own backend and access to the process-wide client.
class FirebaseHelper {
public:
    // Opens the backend that BackendSettings choose: by default the embedded
    // store, else the Firebase project of the settings; either keeps its files
    // in the user's data folder (or the folder named by VANTREL_DATA_DIR).
    // Throws BackendException with a message for the user when the settings
    // are wrong or the store cannot be opened.
    static QCoro::Task<> init();
    static std::optional<BackendUser> currentUser();
    // The process-wide backend; null before init().
    static Backend* backend();
    // Replaces the process-wide backend (tests, other deployments).
    static void setBackend(std::unique_ptr<Backend> backend);
    // The folder of the embedded store that init() uses.
    static QString defaultDataDirectory();
};

} // namespace vantrel
