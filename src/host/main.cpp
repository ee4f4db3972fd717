// The Vantrel executable: creates the application and its main window, then
// hands over to the App library. --help and --version are answered before Qt
// starts, so that they work without a display.
#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

#include "shell/app_main.h"

namespace {

constexpr const char* kHelp = R"(Usage: Vantrel [OPTION]...
A desktop database browser for Cloud Firestore projects and MySQL databases.

Options:
  -h, --help       show this help and exit
  -v, --version    show the version and exit
Qt's standard options (-platform NAME, -style NAME, -reverse, ...) are
accepted too.

Environment:
  VANTREL_DATA_DIR                 folder of the account data, the outbox and
                                   the log (default ~/.local/share/Vantrel)
  VANTREL_DOWNLOAD_DIR             folder CSV exports are written to (default
                                   the Downloads folder)
  VANTREL_BACKEND                  where accounts and saved projects live:
                                   embedded (default) or firebase
  VANTREL_FIREBASE_API_KEY         web API key of the firebase backend's project
  VANTREL_FIREBASE_PROJECT_ID      project id of the firebase backend's project
  VANTREL_FIREBASE_EMULATOR_HOST   host:port of a local emulator that stands in
                                   for the firebase backend
  FIRESTORE_EMULATOR_HOST          host:port of a local emulator that the opened
                                   Firebase projects' Firestore requests (and
                                   their token requests) go to, over plain HTTP
  FIREBASE_AUTH_EMULATOR_HOST      the same for their Authentication requests
  SSL_CERT_FILE                    file of trusted certificates for MySQL TLS
                                   connections (default the system's)
  VANTREL_EXIT_AFTER_FIRST_FRAME   when set, quit once the first frame is
                                   painted (a start-up check for tests)

The backend settings can also be given in ~/.config/Vantrel/backend.json;
the environment takes precedence. See Vantrel(1).
)";

bool isOption(const char* arg, const char* shortForm, const char* longForm)
{
    return std::strcmp(arg, shortForm) == 0 || std::strcmp(arg, longForm) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (isOption(argv[i], "-h", "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (isOption(argv[i], "-v", "--version")) {
            std::printf("Vantrel %s\n", VANTREL_VERSION);
            return 0;
        }
    }

    QApplication application(argc, argv);
    // Qt took its own options out of argv; anything left is not ours either.
    if (argc > 1) {
        std::fprintf(stderr, "Vantrel: unknown option \"%s\"\nTry \"Vantrel --help\".\n", argv[1]);
        return 2;
    }
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
    QMainWindow window;
    return vantrel::appMain(application, window);
}
