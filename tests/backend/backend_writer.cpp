// backend_writer <data folder> add <collection> <userId> <name>
// backend_writer <data folder> update <collection> <id> <userId>
// backend_writer <data folder> hold <collection> <userId> <name>
// Opens the embedded store like a second Vantrel process would and makes one
// change. With "hold", it adds the document, prints its id and stays open
// until its standard input closes (a clean quit) or SIGTERM or SIGINT comes,
// then quits the way Vantrel does.
#include <QCoreApplication>
#include <QTextStream>

#include "support/await.h"

#include <QSocketNotifier>

#include <unistd.h>

#include "backend/local_backend.h"
#include "core/quit_signals.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        QTextStream(stderr)
            << "usage: backend_writer DIR add|hold COLLECTION USERID NAME | DIR update COLLECTION ID USERID\n";
        return 2;
    }
    try {
        vantrel::LocalBackend backend(args[1]);
        vantrel::test::await(backend.open());
        if (args[2] == QLatin1String("add") || args[2] == QLatin1String("hold")) {
            const nlohmann::ordered_json doc{{"name", args[5].toStdString()}, {"userId", args[4].toStdString()}};
            QTextStream(stdout) << vantrel::test::await(backend.add(args[3], doc)) << Qt::endl;
            if (args[2] == QLatin1String("hold")) {
                vantrel::quitOnTerminationSignals();
                QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
                QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
                    char bytes[64];
                    if (::read(STDIN_FILENO, bytes, sizeof bytes) <= 0) {
                        input.setEnabled(false);
                        QCoreApplication::quit();
                    }
                });
                return app.exec();
            }
        } else {
            vantrel::test::await(backend.update(args[3], args[4], {{"userId", args[5].toStdString()}}));
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << "\n";
        return 1;
    }
    return 0;
}
