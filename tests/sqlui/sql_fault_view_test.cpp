// The table view and the row editor when the server misbehaves: a server
// that stops answering without closing the connection, one that goes away,
// a write whose answer is lost, and a read that the user cancels. The screens reach the MariaDB test server
// through a loopback relay that can freeze, drop and refuse connections.
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>

#include "sql_ui_fixture.h"
#include "support/loopback_relay.h"

namespace vantrel::test {
namespace {

class SQLFaultViewTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped()) return;
        table_ = QStringLiteral("sqlui_fault_%1").arg(QCoreApplication::applicationPid());
        admin_ = std::make_unique<AdminConnection>(env());
        admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(qualified()));
        admin_->exec(
            QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v VARCHAR(40), w VARCHAR(40))").arg(qualified()));
        admin_->exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'one', 'a'), (2, 'two', 'b'), (3, 'three', 'c')")
                         .arg(qualified()));

        // The server's certificate names 127.0.0.1: the relay listens there,
        // so the client still verifies the host name.
        relay_ = std::make_unique<LoopbackRelay>(env().host, env().host, env().port);
        SQLCreds project = scratch();
        project.port = relay_->port();
        const SQLLimits limits{
            .connect = std::chrono::seconds(5), .queue = std::chrono::seconds(60), .reply = std::chrono::seconds(2)};
        auto helper = awaitOutcome(SQLHelper::init(project, limits));
        ASSERT_TRUE(helper.value && *helper.value) << "no connection through the relay";
        helper_ = *helper.value;

        signUpDirectly(QStringLiteral("faults@example.com"), QStringLiteral("s3cret-pass"));
        start();
        // The view as the project page shows it, in the window.
        auto menu = std::make_shared<SQLSidebarMenu>(table_, SidebarMenuType::TABLE_NAME, 3);
        view_ = new SQLTableDataView(helper_, menu, app);
        view_->setGeometry(app->rect());
        view_->show();
        view_->raise();
        ASSERT_TRUE(waitForPage(view_));
        ASSERT_EQ(column(view_, QStringLiteral("v")), QStringList({"one", "two", "three"}));
    }

    void TearDown() override
    {
        if (relay_) relay_->resume();
        SQLUiTest::TearDown();
        helper_.reset();
        relay_.reset();
        if (admin_) admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(qualified()));
    }

    QString qualified() const { return QStringLiteral("`%1`.`%2`").arg(env().scratchDatabase, table_); }
    QString stored(int id, const QString& name)
    {
        const auto rows
            = admin_->query(QStringLiteral("SELECT `%1` FROM %2 WHERE id = %3").arg(name, qualified()).arg(id));
        return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
    }
    QString problemText() const
    {
        return view_->loadProblemBar()->isVisible() ? view_->loadProblemText()->text() : QString();
    }

    // A click on a button of any kind (the refresh button is a tool button).
    static void clickButton(QWidget* root, const QString& objectName)
    {
        auto* b = root->findChild<QAbstractButton*>(objectName);
        ASSERT_TRUE(b) << objectName.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The requests an update of `v` (or a delete) sends through the relay
    // once its statement is prepared, counted on the helper the view uses
    // while nothing else runs on it.
    int requestsOf(const std::function<void()>& write)
    {
        EXPECT_TRUE(waitFor([&] { return !view_->isBusy() && !helper_->isCounting(); }));
        write();
        const int before = relay_->requests();
        write();
        return relay_->requests() - before;
    }
    int requestsOfASave(int id)
    {
        const SQLValues same{{QStringLiteral("v"), stored(id, QStringLiteral("v"))}};
        return requestsOf([&] {
            auto saved = awaitOutcome(
                helper_->updateRowReporting(same, table_, {{QStringLiteral("id"), QString::number(id)}}, same));
            EXPECT_TRUE(saved.value && saved.value->ok());
        });
    }
    int requestsOfADelete()
    {
        return requestsOf([&] {
            auto none = awaitOutcome(helper_->deleteRowReporting({{QStringLiteral("id"), QStringLiteral("99")}}, table_));
            EXPECT_TRUE(none.value && !none.value->error);
        });
    }
    // The text of the snack bar's label, when it shows one.
    QString snackText() const
    {
        if (!app->snackBar()->isVisible()) return {};
        for (QLabel* label : app->snackBar()->findChildren<QLabel*>())
            if (!label->text().isEmpty()) return label->text();
        return {};
    }

    QString table_;
    std::unique_ptr<AdminConnection> admin_;
    std::unique_ptr<LoopbackRelay> relay_;
    std::shared_ptr<SQLHelper> helper_;
    SQLTableDataView* view_ = nullptr;
};

TEST_F(SQLFaultViewTest, SilentServerDuringALoadKeepsTheRowsAndRetryReadsThemOnceItAnswers)
{
    relay_->freeze();
    ASSERT_TRUE(reload(view_, [&] { clickButton(view_, QStringLiteral("refreshButton")); }))
        << "the load did not end while the server was silent";
    EXPECT_EQ(bannerText(),
        QStringLiteral("The MySQL server stopped answering (no reply within 2 s). Check the server or your network, "
                       "then press Retry."));
    EXPECT_EQ(column(view_, QStringLiteral("v")), QStringList({"one", "two", "three"}));
    EXPECT_EQ(view_->grid()->rowCount(), 3);
    EXPECT_FALSE(problemText().isEmpty());

    // Retry reads the table anew once the server answers again.
    admin_->exec(QStringLiteral("INSERT INTO %1 VALUES (4, 'four', 'd')").arg(qualified()));
    relay_->resume();
    ASSERT_TRUE(reload(view_, [&] { press(view_, QStringLiteral("retryLoadButton")); }));
    EXPECT_EQ(column(view_, QStringLiteral("v")), QStringList({"one", "two", "three", "four"}));
    EXPECT_EQ(bannerText(), QString());
    EXPECT_FALSE(view_->loadProblemBar()->isVisible());
}

TEST_F(SQLFaultViewTest, CancellingASlowLoadKillsItAndKeepsTheRowsAndTheConnection)
{
    // Reading the table now waits for this lock.
    AdminConnection locker(env());
    locker.exec(QStringLiteral("LOCK TABLES %1 WRITE").arg(qualified()));
    clickButton(view_, QStringLiteral("refreshButton"));
    ASSERT_TRUE(waitFor([&] { return view_->slowLoadBar()->isVisible(); }));
    const QString waiting = view_->slowLoadBar()->findChild<QLabel*>(QStringLiteral("slowLoadText"))->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Waiting for the server… [1-9][0-9]* s$")).match(waiting).hasMatch())
        << waiting.toStdString();

    press(view_, QStringLiteral("cancelLoadButton"));
    EXPECT_FALSE(view_->slowLoadBar()->isVisible());
    EXPECT_TRUE(view_->loadCancelled());
    // The statement ends on the server while the lock is still held.
    ASSERT_TRUE(waitFor([&] { return !view_->isBusy(); }));
    EXPECT_EQ(column(view_, QStringLiteral("v")), QStringList({"one", "two", "three"}));
    EXPECT_TRUE(problemText().contains(QStringLiteral("cancelled"))) << problemText().toStdString();
    EXPECT_EQ(bannerText(), QString());

    locker.exec(QStringLiteral("INSERT INTO %1 VALUES (4, 'four', 'd')").arg(qualified()));
    locker.exec(QStringLiteral("UNLOCK TABLES"));
    ASSERT_TRUE(reload(view_, [&] { press(view_, QStringLiteral("retryLoadButton")); }));
    EXPECT_EQ(column(view_, QStringLiteral("v")), QStringList({"one", "two", "three", "four"}));
    EXPECT_FALSE(view_->loadProblemBar()->isVisible());
    // The statements went over the connection they started on; the kill had
    // one of its own, and so have the counts.
    EXPECT_EQ(relay_->accepted(), 3);
}

// A save while the server is silent or gone: every value typed stays in the
// form with the error shown, nothing is written, and saving again once the
// server is back writes them all.
TEST_F(SQLFaultViewTest, RowEditorKeepsTypedValuesWhenASaveFailsAndSavesThemLater)
{
    struct Fault {
        const char* name;
        std::function<void(LoopbackRelay&)> begin;
        std::function<void(LoopbackRelay&)> end;
        const char* message;
        // Why the connection could not be opened again, after the message.
        const char* reason = "";
    };
    const Fault faults[] = {
        {"silent server", [](LoopbackRelay& r) { r.freeze(); }, [](LoopbackRelay& r) { r.resume(); },
            "The MySQL server stopped answering (no reply within 2 s). Check the server or your network, then save "
            "again."},
        {"server gone",
            [](LoopbackRelay& r) {
                r.setRefusing(true);
                r.dropConnections();
            },
            [](LoopbackRelay& r) { r.setRefusing(false); },
            "ERROR 2006 (HY000): The connection to the server was lost and could not be opened again.",
            // The relay takes the connection and closes it at once.
            " 127.0.0.1:%1 accepted the connection, but no MySQL server answered on it"},
    };
    int row = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const QString v = QStringLiteral("typed v %1").arg(row);
        const QString w = QStringLiteral("typed w %1").arg(row);
        ASSERT_TRUE(clickCellButton(view_, row, QStringLiteral("id"), QStringLiteral("edit")));
        SQLDocumentView* doc = waitForEditor();
        ASSERT_TRUE(doc && doc->isLoaded());
        typeInto(doc, QStringLiteral("v"), v);
        typeInto(doc, QStringLiteral("w"), w);

        fault.begin(*relay_);
        press(doc, QStringLiteral("saveChangesButton"));
        ASSERT_TRUE(waitFor([&] { return !doc->loading(); }));
        ASSERT_TRUE(doc->errorMessage());
        QString reason = QString::fromUtf8(fault.reason);
        if (!reason.isEmpty()) reason = reason.arg(relay_->port());
        EXPECT_TRUE(doc->errorMessage()->startsWith(QString::fromUtf8(fault.message) + reason))
            << doc->errorMessage()->toStdString();
        auto* shown = doc->findChild<QLabel*>(QStringLiteral("errorMessageText"));
        ASSERT_TRUE(shown && shown->isVisible());
        EXPECT_EQ(shown->text(), *doc->errorMessage());
        EXPECT_EQ(field(doc, QStringLiteral("v"))->lineEdit()->text(), v);
        EXPECT_EQ(field(doc, QStringLiteral("w"))->lineEdit()->text(), w);
        EXPECT_NE(stored(row + 1, QStringLiteral("v")), v);

        fault.end(*relay_);
        press(doc, QStringLiteral("saveChangesButton"));
        // A saved row is read back into the form.
        ASSERT_TRUE(waitFor([&] {
            return !doc->loading() && !doc->errorMessage()
                && doc->values()
                == SQLValues({{QStringLiteral("id"), QString::number(row + 1)}, {QStringLiteral("v"), v},
                    {QStringLiteral("w"), w}});
        })) << doc->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(stored(row + 1, QStringLiteral("v")), v);
        EXPECT_EQ(stored(row + 1, QStringLiteral("w")), w);

        press(doc, QStringLiteral("backButton"));
        ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
        ASSERT_TRUE(waitFor([&] { return !view_->isBusy(); }));
        ++row;
    }
}

// A save whose COMMIT loses its answer: the editor reads the row back and
// says what is stored, as the table itself shows. Once the COMMIT reached the
// server the change was saved and the form shows the stored row; dropped on
// the way, it was not, and the typed value stays to be saved again.
TEST_F(SQLFaultViewTest, RowEditorTellsWhetherASaveWhoseAnswerWasLostWasSaved)
{
    struct Case {
        const char* name;
        int row;
        bool reachServer;
        bool saved;
    };
    const Case cases[] = {{"answer lost after the commit", 0, true, true}, {"commit lost on the way", 1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = c.row + 1;
        const QString before = stored(id, QStringLiteral("v"));
        const QString typed = QStringLiteral("typed %1").arg(id);
        const int save = requestsOfASave(id);
        ASSERT_TRUE(clickCellButton(view_, c.row, QStringLiteral("id"), QStringLiteral("edit")));
        SQLDocumentView* doc = waitForEditor();
        ASSERT_TRUE(doc && doc->isLoaded());
        typeInto(doc, QStringLiteral("v"), typed);

        relay_->cutAfter(save - 1, c.reachServer);
        press(doc, QStringLiteral("saveChangesButton"));
        ASSERT_TRUE(waitFor([&] { return !doc->loading() && (doc->errorMessage() || !snackText().isEmpty()); }));
        if (c.saved) {
            EXPECT_FALSE(doc->errorMessage()) << doc->errorMessage()->toStdString();
            const QString told = snackText();
            EXPECT_TRUE(told.startsWith(QStringLiteral("The answer to the save was lost (ERROR ")))
                << told.toStdString();
            EXPECT_TRUE(told.endsWith(QStringLiteral("The row was read again: the change was saved.")))
                << told.toStdString();
            // The form shows the row as stored.
            ASSERT_TRUE(waitFor([&] {
                return !doc->loading() && doc->values()
                    == SQLValues({{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("v"), typed},
                        {QStringLiteral("w"), stored(id, QStringLiteral("w"))}});
            }));
            EXPECT_EQ(stored(id, QStringLiteral("v")), typed);
        } else {
            ASSERT_TRUE(doc->errorMessage());
            EXPECT_TRUE(doc->errorMessage()->endsWith(
                QStringLiteral("The row was read again: the change was not saved. Save again to write it.")))
                << doc->errorMessage()->toStdString();
            EXPECT_EQ(field(doc, QStringLiteral("v"))->lineEdit()->text(), typed);
            EXPECT_EQ(stored(id, QStringLiteral("v")), before);
        }
        press(doc, QStringLiteral("backButton"));
        if (!c.saved) {
            // The typed value is still not saved: it is dropped on purpose.
            QWidget* discard = nullptr;
            ASSERT_TRUE(waitFor([&] {
                discard = app->findChild<QWidget*>(QStringLiteral("discardChangesDialog"));
                return discard && discard->isVisible();
            }));
            press(discard, QStringLiteral("discardChangesButton"));
        }
        ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && !view_->isBusy(); }));
    }
}

// A delete from the grid whose COMMIT loses its answer: the table is read
// again and the row is gone ("deleted") or still there ("not deleted").
TEST_F(SQLFaultViewTest, DeleteWhoseAnswerWasLostLooksForTheRow)
{
    struct Case {
        const char* name;
        bool reachServer;
        bool deleted;
        const char* told;
    };
    const Case cases[] = {
        {"answer lost after the commit", true, true, "The table was read again: the row was deleted."},
        {"commit lost on the way", false, false,
            "The table was read again: the row is still there, so it was not deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = view_->rows().front().value(QStringLiteral("id")).value_or(QString()).toInt();
        const QString first = stored(id, QStringLiteral("v"));
        const int remove = requestsOfADelete();
        ASSERT_TRUE(clickCellButton(view_, 0, QStringLiteral("id"), QStringLiteral("delete")));
        relay_->cutAfter(remove - 1, c.reachServer);
        press(topOverlayContent(), QStringLiteral("confirmDeleteButton"));
        ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && !view_->isBusy(); }));
        const QString told = c.deleted ? snackText() : bannerText();
        EXPECT_TRUE(told.startsWith(QStringLiteral("The answer to the delete was lost (ERROR "))) << told.toStdString();
        EXPECT_TRUE(told.endsWith(QString::fromUtf8(c.told))) << told.toStdString();
        EXPECT_EQ(stored(id, QStringLiteral("v")).isEmpty(), c.deleted);
        // The grid shows the table as stored.
        EXPECT_TRUE(waitFor(
            [&] { return !view_->isBusy() && column(view_, QStringLiteral("v")).contains(first) != c.deleted; }));
    }
}

} // namespace
} // namespace vantrel::test
