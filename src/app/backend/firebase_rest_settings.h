#pragma once
// Where the Firebase backend lives: the web API key and project id of the
// Firebase project, and for tests and offline work a local emulator.
#include <QString>
#include <QUrl>

namespace vantrel {

struct FirebaseRestSettings {
    QString apiKey;
    QString projectId;
    // "host:port" of a local emulator, served over plain HTTP; empty for
    // Google's services.
    QString emulatorHost;

    QUrl identityToolkitUrl(const QString& method) const; // accounts:<method>?key=...
    QUrl secureTokenUrl() const;
    // The base of document paths: ".../v1/projects/P/databases/(default)/documents".
    QString documentsRoot() const;
    // What is wrong with the settings, in words that say what to fix; empty
    // when they can be used.
    QString problem() const;
};

} // namespace vantrel
