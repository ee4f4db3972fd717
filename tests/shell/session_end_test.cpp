// A sign-in that the service refuses reaches the user with the backend's
// message: at start on the sign-in page, and during use, where the sign-in
// page follows and a project list still on screen says it too. The Firebase
// backend against the emulator, which refuses the refresh token of an account
// removed meanwhile.
#include "backend/firebase_rest_backend.h"
#include "projects/project_list.h"
#include "shell_fixture.h"
#include "support/emulator_process.h"
#include "support/qstring_printer.h"

namespace vantrel::test {
namespace {

const char* const kProject = "vantrel-session-end";
const char* const kSignInAgain = "Sign in again";

class SessionEndTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Short-lived ID tokens: a running app asks for a new one within seconds.
        ASSERT_TRUE(emulator.start()) << "the emulator did not start";
    }

    // The Firebase backend of `dataDir`, opened: one start of the app.
    std::unique_ptr<FirebaseRestBackend> openFirebase()
    {
        FirebaseRestSettings settings;
        settings.apiKey = QStringLiteral("test-api-key");
        settings.projectId = QLatin1String(kProject);
        settings.emulatorHost = emulator.hostPort();
        auto backend = std::make_unique<FirebaseRestBackend>(settings, dataDir.path());
        backend->setPollInterval(200);
        await(backend->open());
        return backend;
    }

    void removeAccountsElsewhere()
    {
        ASSERT_EQ(
            emulator.request("DELETE", QStringLiteral("/emulator/v1/projects/%1/accounts").arg(kProject), {}), 200);
    }

    EmulatorProcess emulator{QStringList{
        QStringLiteral("--project"), QLatin1String(kProject), QStringLiteral("--token-lifetime"), QStringLiteral("2")}};
};

TEST_F(SessionEndTest, RefusedAtStartTheSignInPageShowsWhy)
{
    {
        auto before = openFirebase();
        await(before->createUserWithEmailAndPassword(QStringLiteral("ana@example.com"), QStringLiteral("secret-1")));
    }
    removeAccountsElsewhere();
    FirebaseHelper::setBackend(openFirebase());
    ASSERT_FALSE(FirebaseHelper::currentUser());

    start();
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(bannerText().contains(QLatin1String(kSignInAgain))) << bannerText().toStdString();
    // Said once: a later root (after a reset) does not repeat it.
    EXPECT_TRUE(backend()->takeSignOutMessage().isEmpty());
}

TEST_F(SessionEndTest, RefusedDuringUseTheSignInPageFollowsAndTheListSaysWhy)
{
    FirebaseHelper::setBackend(openFirebase());
    signUpDirectly(QStringLiteral("bo@example.com"), QStringLiteral("secret-1"));
    start();
    ASSERT_TRUE(home());
    ProjectList list({}, QStringLiteral("Add Project"));
    ASSERT_TRUE(waitFor([&] { return list.state().startsWith(QLatin1String("Your Projects")); })) << list.state().toStdString();

    removeAccountsElsewhere();
    EXPECT_TRUE(waitFor([&] { return signIn() && bannerText().contains(QLatin1String(kSignInAgain)); }))
        << bannerText().toStdString();
    EXPECT_TRUE(waitFor([&] { return list.state().contains(QLatin1String(kSignInAgain)); })) << list.state().toStdString();
    EXPECT_FALSE(FirebaseHelper::currentUser());
}

} // namespace
} // namespace vantrel::test
