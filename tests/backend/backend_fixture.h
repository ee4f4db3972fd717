#pragma once
// One account and saved-project contract, two backends: the embedded store in
// a data folder, and the Firebase backend against a private emulator over
// HTTP (with the owner rule on, as a deployed rules file would have it).
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "backend/firebase_rest_backend.h"
#include "backend/local_backend.h"
#include "backend_test_util.h"
#include "support/emulator_process.h"

namespace vantrel::test {

enum class BackendKind { embedded, firebase };

inline const char* kTestProject = "vantrel-sync-test";

class BackendFixture {
public:
    explicit BackendFixture(BackendKind kind, QStringList emulatorArgs = {}) : kind(kind)
    {
        if (kind == BackendKind::firebase) {
            QStringList args{"--project", kTestProject, "--owner-field", "userId"};
            args << emulatorArgs;
            emulator = std::make_unique<EmulatorProcess>(args);
            started = emulator->start();
        } else {
            started = true;
        }
    }

    FirebaseRestSettings settings() const
    {
        FirebaseRestSettings s;
        s.apiKey = QStringLiteral("test-api-key");
        s.projectId = QLatin1String(kTestProject);
        s.emulatorHost = emulator ? emulator->hostPort() : QString();
        return s;
    }

    // A backend over the data folder `folder` (a "computer"), opened; as
    // after a restart when the folder was used before.
    std::unique_ptr<Backend> open(const QString& folder, int pollMs = 200)
    {
        if (kind == BackendKind::embedded) {
            auto backend = std::make_unique<LocalBackend>(folder);
            backend->setPollInterval(pollMs);
            await(backend->open());
            return backend;
        }
        auto backend = std::make_unique<FirebaseRestBackend>(settings(), folder);
        backend->setPollInterval(pollMs);
        await(backend->open());
        return backend;
    }

    // The code of the last verification or reset e-mail sent to `email`.
    QString lastCode(const QString& folder, const QString& email, const char* requestType)
    {
        if (kind == BackendKind::embedded) {
            LocalBackend reader(folder);
            QString code;
            for (const QString& file : outboxFiles(reader)) {
                const QString text = readText(file);
                const bool reset = file.contains(QLatin1String("reset-password"));
                if (text.contains(QStringLiteral("\nTo: ") + email + QLatin1Char('\n'))
                    && reset == (qstrcmp(requestType, "PASSWORD_RESET") == 0))
                    code = codeIn(text);
            }
            return code;
        }
        QByteArray body;
        emulator->request("GET", QStringLiteral("/emulator/v1/projects/%1/oobCodes").arg(kTestProject), {}, &body);
        const auto codes = nlohmann::json::parse(body.toStdString())["oobCodes"];
        QString code;
        for (const auto& c : codes)
            if (c["email"] == email.toStdString() && c["requestType"] == requestType)
                code = QString::fromStdString(c["oobCode"].get<std::string>());
        return code;
    }

    const BackendKind kind;
    std::unique_ptr<EmulatorProcess> emulator;
    bool started = false;
};

inline std::string kindName(const testing::TestParamInfo<BackendKind>& info)
{
    return info.param == BackendKind::embedded ? "Embedded" : "Firebase";
}

// A saved-project record as the add-project pages write it.
inline nlohmann::ordered_json sqlRecord(const QString& uid, const QString& name)
{
    nlohmann::ordered_json bytes = nlohmann::ordered_json::object();
    bytes["host"] = "db.example.com";
    bytes["name"] = name.toStdString();
    bytes["port"] = 3306;
    bytes["userName"] = "app";
    bytes["password"] = "p\u00e4ss";
    bytes["databaseName"] = "shop";
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["name"] = name.toStdString();
    record["userId"] = uid.toStdString();
    record["bytes"] = bytes;
    record["projectType"] = "SQL";
    return record;
}

inline nlohmann::ordered_json firebaseRecord(const QString& uid, const QByteArray& keyFile)
{
    nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
    for (char c : keyFile) bytes.push_back(static_cast<unsigned char>(c));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["name"] = "demo-project";
    record["userId"] = uid.toStdString();
    record["bytes"] = bytes;
    record["projectType"] = "FIREBASE";
    return record;
}

// Stores need not keep the members' order of a map; values and types must match.
inline bool sameRecord(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b)
{
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

} // namespace vantrel::test
