#include "backend/backend_settings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "backend/backend.h"

#ifndef VANTREL_BUILD_BACKEND
#define VANTREL_BUILD_BACKEND ""
#define VANTREL_BUILD_FIREBASE_API_KEY ""
#define VANTREL_BUILD_FIREBASE_PROJECT_ID ""
#endif

namespace vantrel {

namespace {

void apply(BackendSettings& settings, QString& kind, const QString& name, const QString& value)
{
    if (name == QLatin1String("backend"))
        kind = value;
    else if (name == QLatin1String("apiKey"))
        settings.firebase.apiKey = value;
    else if (name == QLatin1String("projectId"))
        settings.firebase.projectId = value;
    else if (name == QLatin1String("emulatorHost"))
        settings.firebase.emulatorHost = value;
}

[[noreturn]] void fail(const QString& message)
{
    throw BackendException(message.toStdString());
}

} // namespace

QString BackendSettings::defaultSettingsFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("backend.json"));
}

BackendSettings BackendSettings::load(const QProcessEnvironment& environment, const QString& settingsFile)
{
    BackendSettings settings;
    QString kind = QStringLiteral(VANTREL_BUILD_BACKEND);
    QString from = QStringLiteral("the build (CMake variable VANTREL_BACKEND)");
    settings.firebase.apiKey = QStringLiteral(VANTREL_BUILD_FIREBASE_API_KEY);
    settings.firebase.projectId = QStringLiteral(VANTREL_BUILD_FIREBASE_PROJECT_ID);

    QFile file(settingsFile);
    if (!settingsFile.isEmpty() && file.exists()) {
        const QString where = QDir::toNativeSeparators(settingsFile);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Cannot read the backend settings %1: %2").arg(where, file.errorString()));
        const QByteArray bytes = file.readAll();
        const auto parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            fail(QStringLiteral("The backend settings %1 are not a JSON object. Fix the file (the README shows an "
                                "example) or remove it to use the embedded backend.")
                     .arg(where));
        for (const auto& [name, value] : parsed.items()) {
            const QString key = QString::fromStdString(name);
            static const QStringList known{QStringLiteral("backend"), QStringLiteral("apiKey"),
                QStringLiteral("projectId"), QStringLiteral("emulatorHost")};
            if (!known.contains(key))
                fail(QStringLiteral("The backend settings %1 have an unknown setting \"%2\". The settings are: %3.")
                         .arg(where, key, known.join(QStringLiteral(", "))));
            if (!value.is_string())
                fail(QStringLiteral("The setting \"%1\" in %2 must be a text in double quotes.").arg(key, where));
            apply(settings, kind, key, QString::fromStdString(value.get<std::string>()));
        }
        if (parsed.contains("backend")) from = QStringLiteral("the settings file %1").arg(where);
    }

    const struct {
        const char* variable;
        const char* name;
    } variables[] = {{"VANTREL_BACKEND", "backend"}, {"VANTREL_FIREBASE_API_KEY", "apiKey"},
        {"VANTREL_FIREBASE_PROJECT_ID", "projectId"}, {"VANTREL_FIREBASE_EMULATOR_HOST", "emulatorHost"}};
    for (const auto& v : variables) {
        if (!environment.contains(QLatin1String(v.variable))) continue;
        apply(settings, kind, QLatin1String(v.name), environment.value(QLatin1String(v.variable)));
        if (qstrcmp(v.name, "backend") == 0) from = QStringLiteral("the environment variable VANTREL_BACKEND");
    }

    kind = kind.trimmed().toLower();
    if (kind.isEmpty() || kind == QLatin1String("embedded")) {
        settings.kind = Kind::embedded;
    } else if (kind == QLatin1String("firebase")) {
        settings.kind = Kind::firebase;
        const QString problem = settings.firebase.problem();
        if (!problem.isEmpty()) fail(QStringLiteral("%1 (The backend was chosen by %2.)").arg(problem, from));
    } else {
        fail(QStringLiteral("Unknown backend \"%1\" chosen by %2. Use \"embedded\" or \"firebase\".").arg(kind, from));
    }
    return settings;
}

} // namespace vantrel
