// Test main: one QApplication for the whole program (offscreen unless told
// otherwise), then GoogleTest.
#include <QApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <gtest/gtest.h>

// Also in tests/CMakeLists.txt (SKIP_RETURN_CODE).
constexpr int kSkippedExitCode = 77;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VantrelTests"));
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    // A program whose tests all passed or skipped, with at least one skip, ends
    // with the code CTest is told means "skipped"; a failure keeps its own.
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) status = kSkippedExitCode;
    // A test may end while requests of a view it closed are still in flight:
    // end them, and handle events until every reply is gone (each is deleted
    // once the task awaiting it has resumed), so that no task is left waiting
    // when the application and its network managers go; the leak checker
    // would otherwise count their frames. A view still open (a fixture's
    // window) may answer an ended request by starting the next one (the
    // sidebar goes on to the next document): those are ended too.
    // Events are handled only while replies are left: a test may have stopped
    // a session bus of its own, and handling the bus's end would stop the
    // program.
    QDeadlineTimer deadline(5000);
    for (;;) {
        const QList<QNetworkReply*> replies = app.findChildren<QNetworkReply*>();
        if (replies.isEmpty() || deadline.hasExpired()) break;
        bool aborted = false;
        for (QNetworkReply* reply : replies) {
            if (!reply->isRunning()) continue;
            reply->abort();
            aborted = true;
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!aborted) QThread::msleep(1);
    }
    // The managers go now, while what their threads hand back can still be
    // deleted, rather than inside the application's destructor.
    qDeleteAll(app.findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
