#pragma once
// Which backend the app uses, from (weakest first) the build's CMake cache
// variables, the settings file backend.json in Vantrel's config folder, and
// the environment:
//   VANTREL_BACKEND                  embedded (the default) or firebase
//   VANTREL_FIREBASE_API_KEY         web API key of the Firebase project
//   VANTREL_FIREBASE_PROJECT_ID      its project id
//   VANTREL_FIREBASE_EMULATOR_HOST   host:port of a local emulator (tests)
#include <QProcessEnvironment>
#include <QString>

#include "backend/firebase_rest_settings.h"

namespace vantrel {

struct BackendSettings {
    enum class Kind { embedded, firebase };
    Kind kind = Kind::embedded;
    FirebaseRestSettings firebase;

    // Throws BackendException saying what to fix (and where) when the file
    // cannot be read, names an unknown setting or backend, or the chosen
    // backend lacks a setting it needs.
    static BackendSettings load(const QProcessEnvironment& environment, const QString& settingsFile);
    // <config folder>/backend.json
    static QString defaultSettingsFile();
};

} // namespace vantrel
