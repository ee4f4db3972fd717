// Whether the store's service can be reached, through the Backend interface
// the screens use: the embedded store always can; the Firebase backend says
// when its service stops and starts answering.
#include "backend/firebase_database.h"
#include "backend_fixture.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

class BackendOnline : public testing::TestWithParam<BackendKind> { };

TEST_P(BackendOnline, ReportedThroughTheInterfaceAndSavesFailWhileDown)
{
    QTemporaryDir tmp;
    BackendFixture fixture(GetParam());
    ASSERT_TRUE(fixture.started);
    const std::unique_ptr<Backend> backend = fixture.open(tmp.filePath(QStringLiteral("pc")), 100);
    await(backend->createUserWithEmailAndPassword(QStringLiteral("on@example.com"), QStringLiteral("secret-1")));
    QList<bool> changes;
    QObject::connect(backend.get(), &Backend::onlineChanged, [&](bool online) { changes << online; });
    QObject owner;
    SnapshotRecorder live(FirebaseDatabase(backend.get()).fetchUserCreds(&owner));
    ASSERT_TRUE(live.waitForSize(0));
    EXPECT_TRUE(backend->isOnline());

    SQLCreds creds;
    creds.name = QStringLiteral("Orders");
    creds.host = QStringLiteral("db.example.com");
    creds.port = 3306;
    if (GetParam() == BackendKind::firebase) {
        fixture.emulator->injectFault(
            {{"pathRegex", "^/(v1|securetoken)"}, {"count", 1000}, {"closeConnection", true}});
        const auto outcome = awaitOutcome(FirebaseDatabase(backend.get()).addSQLCreds(creds));
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->find("may or may not have been saved"), std::string::npos) << *outcome.error;
        ASSERT_TRUE(waitFor([&] { return !backend->isOnline(); }));
        EXPECT_EQ(changes, QList<bool>{false});
        fixture.emulator->clearFaults();
        ASSERT_TRUE(waitFor([&] { return backend->isOnline(); }));
        EXPECT_EQ(changes, QList<bool>({false, true}));
    }
    // Saved once, seen once.
    const QString id = await(FirebaseDatabase(backend.get()).addSQLCreds(creds));
    ASSERT_TRUE(live.waitForSize(1));
    EXPECT_EQ(live.last[0].id, id);
    EXPECT_TRUE(backend->isOnline());
    if (GetParam() == BackendKind::embedded) EXPECT_TRUE(changes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BackendOnline, testing::Values(BackendKind::embedded, BackendKind::firebase), kindName);

} // namespace
