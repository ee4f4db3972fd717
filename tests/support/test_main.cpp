// Test main: one QApplication for the whole program (offscreen unless told
// otherwise), then GoogleTest.
#include <QApplication>
#include <QNetworkReply>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VantrelTests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A test may end while requests of a view it closed are still in flight:
    // end them, so that the tasks awaiting them finish before the program
    // does (the leak checker would otherwise count their frames).
    // Only then are events handled here: a test may have stopped a session
    // bus of its own, and handling the bus's end would stop the program.
    // A view still open (a fixture's window) may answer an ended request by
    // starting the next one (the sidebar goes on to the next document): end
    // those too, until none is left.
    for (int round = 0; round < 2000; ++round) {
        int aborted = 0;
        for (QNetworkReply* reply : app.findChildren<QNetworkReply*>()) {
            if (!reply->isRunning()) continue;
            reply->abort();
            ++aborted;
        }
        if (aborted == 0) break;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    return status;
}
