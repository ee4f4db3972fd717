#pragma once
// One emulator per test suite, seeded with the browser's realistic project,
// and the admin clients of that project; each test hosts its screen in a
// fresh TestNoticeHost.
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "admin/auth/auth.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/firestore.h"
#include "admin/test_keys.h"
#include "fixtures/firestore/browser_seed.h"
#include "support/emulator_process.h"
#include "support/test_support.h"
#include "test_notice_host.h"
#include "ui/theme.h"
#include "support/qstring_printer.h"

namespace vantrel::test {

class BrowserFixture : public ::testing::Test {
protected:
    static constexpr const char* kProject = "browser-demo";
    static constexpr const char* kEmail = "svc@browser-demo.iam.gserviceaccount.com";

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        const QString keyFile = writeServiceAccountFile(
            dir->path(), serviceAccountJson(kProject, kEmail, testPrivateKeyPem(), QStringLiteral("unused")));
        const QString seed = fixtures::writeBrowserSeed(dir->path(), kProject);
        emulator = new EmulatorProcess({"--project", kProject, "--trust-key", keyFile, "--seed", seed});
        started = emulator->start();
        if (started) {
            qputenv("FIRESTORE_EMULATOR_HOST", emulator->hostPort().toUtf8());
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator->hostPort().toUtf8());
        }
    }
    static void TearDownTestSuite()
    {
        delete emulator;
        delete dir;
        emulator = nullptr;
        dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(started) << "firebase-emulator did not start";
        theme::applyTheme(*qApp);
        emulator->clearFaults();
        emulator->clearRequestLog();
        nam = new QNetworkAccessManager;
        host = new TestNoticeHost;
    }
    void TearDown() override
    {
        delete host;
        host = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!nam) return;
        emulator->clearFaults();
        // Every reply goes before the manager does. A reply is deleted only
        // once the task awaiting it has resumed, while one that has finished
        // may not have told its task yet: deleting the manager then would
        // delete the reply under a task that never resumes, and leak it.
        EXPECT_TRUE(waitFor([this] { return liveReplies() == 0; }))
            << liveReplies() << " replies still there at the end of the test";
        delete nam;
    }

    FirebaseAdminApp app() const
    {
        CredentialOptions options;
        options.tokenUri = QUrl(emulator->baseUrl() + QStringLiteral("/token"));
        AdminSettings settings = AdminSettings::fromEnvironment();
        settings.networkAccessManager = nam;
        return FirebaseAdminApp::initializeApp(
            kProject, Credential::cert(kEmail, testPrivateKeyPem(), QStringLiteral("1234"), options), settings);
    }
    Firestore firestore() const { return Firestore(app()); }
    Auth auth() const { return Auth(app()); }

    int liveReplies() const { return int(nam->findChildren<QNetworkReply*>().size()); }
    int pendingReplies() const
    {
        int n = 0;
        for (auto* reply : nam->findChildren<QNetworkReply*>()) n += reply->isFinished() ? 0 : 1;
        return n;
    }

    // The logged requests whose method is `method` and whose path (with its
    // query) matches `pattern`.
    static std::vector<nlohmann::ordered_json> requests(const QString& method, const QString& pattern)
    {
        const QRegularExpression re(pattern);
        std::vector<nlohmann::ordered_json> out;
        for (const auto& entry : emulator->requestLog()) {
            if (QString::fromStdString(entry["method"].get<std::string>()) != method) continue;
            if (re.match(QString::fromStdString(entry["path"].get<std::string>())).hasMatch()) out.push_back(entry);
        }
        return out;
    }
    static int countRequests(const QString& method, const QString& pattern)
    {
        return int(requests(method, pattern).size());
    }

    static void injectFault(nlohmann::ordered_json fault) { emulator->injectFault(fault); }

    static nlohmann::ordered_json serverError(const std::string& pathRegex, const std::string& message, int count = 1)
    {
        return {{"pathRegex", pathRegex}, {"count", count}, {"status", 500},
            {"body",
                nlohmann::ordered_json{{"error", {{"code", 500}, {"message", message}, {"status", "INTERNAL"}}}}
                    .dump()}};
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline EmulatorProcess* emulator = nullptr;
    static inline bool started = false;

    QNetworkAccessManager* nam = nullptr;
    TestNoticeHost* host = nullptr;
};

} // namespace vantrel::test
