#include "shell/app_main.h"

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "admin/client/credential.h"
#include "app_log.h"
#include "backend/firebase_helper.h"
#include "core/log_file.h"
#include "core/quit_signals.h"
#include "shell/my_app.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

constexpr QSize kWindowSize{1300, 800};

QCoro::Task<> startApp(QPointer<QMainWindow> window)
{
    try {
        auto opening = FirebaseHelper::init();
        co_await opening;
    } catch (const std::exception& e) {
        qCCritical(lcApp).noquote() << "The account data could not be opened:" << e.what();
        if (window) {
            QMessageBox::critical(window, QStringLiteral("Vantrel"),
                QStringLiteral("Vantrel could not open its account data.\n\n%1").arg(QString::fromUtf8(e.what())));
        }
        QCoreApplication::exit(1);
        co_return;
    }

    QString reloadProblem;
    if (FirebaseHelper::currentUser()) {
        try {
            auto reloading = FirebaseHelper::backend()->reloadUser();
            co_await reloading;
        } catch (const AuthException&) {
            // The stored user is gone: the backend signed it out, and the
            // sign-in page shows the backend's message (MyApp takes it).
        } catch (const std::exception& e) {
            reloadProblem = QString::fromUtf8(e.what());
            qCWarning(lcApp).noquote() << "The signed-in account could not be refreshed:" << reloadProblem;
        }
    }
    if (!window) co_return;

    auto* root = new MyApp(window);
    window->setCentralWidget(root);
    if (!reloadProblem.isEmpty())
        showError(root, QStringLiteral("Your account could not be refreshed: %1").arg(reloadProblem));
}

} // namespace

void prepareWindow(QMainWindow& window)
{
    if (window.isFullScreen() || window.isMaximized() || window.isMinimized()) window.setWindowState(Qt::WindowNoState);
    window.resize(kWindowSize);
    window.setMinimumSize(kWindowSize);
}

int appMain(QApplication& application, QMainWindow& window)
{
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setOrganizationName(QString());
    // The log the messages point to, beside the data.
    QString logProblem;
    if (!installLogFile(FirebaseHelper::defaultDataDirectory(), &logProblem))
        qCWarning(lcApp).noquote() << "The log file could not be opened (" + logProblem
                + "); messages go to standard error only.";
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setWindowIcon(QIcon(assetPath(QStringLiteral("assets/vantrel.svg"))));
    QApplication::setQuitOnLastWindowClosed(true);
    theme::applyTheme(application);

    window.setWindowTitle(QStringLiteral("Vantrel"));
    prepareWindow(window);
    window.show();
    // The window manager may still apply a saved state after showing; settle
    // it once more when the event loop runs.
    QTimer::singleShot(0, &window, [w = QPointer<QMainWindow>(&window)] {
        if (w) prepareWindow(*w);
    });

    QTimer::singleShot(0, &window, [w = QPointer<QMainWindow>(&window)] { startApp(w); });
    quitOnTerminationSignals();
    const int status = application.exec();
    // Close the views, then end the requests they left in flight so that the
    // tasks awaiting them finish before the program does.
    delete window.takeCentralWidget();
    abortPendingRequests();
    // The store closes now, while everything it needs is there: its log is
    // written into the data file, which then holds everything by itself.
    FirebaseHelper::setBackend(nullptr);
    return status;
}

} // namespace vantrel
