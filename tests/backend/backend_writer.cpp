// backend_writer <data folder> add <collection> <userId> <name>
// backend_writer <data folder> update <collection> <id> <userId>
// Opens the embedded store like a second Vantrel process would and makes one change.
#include <QCoreApplication>
#include <QTextStream>

#include "support/await.h"

#include "backend/local_backend.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        QTextStream(stderr)
            << "usage: backend_writer DIR add COLLECTION USERID NAME | DIR update COLLECTION ID USERID\n";
        return 2;
    }
    try {
        vantrel::LocalBackend backend(args[1]);
        vantrel::test::await(backend.open());
        if (args[2] == QLatin1String("add")) {
            const nlohmann::ordered_json doc{{"name", args[5].toStdString()}, {"userId", args[4].toStdString()}};
            QTextStream(stdout) << vantrel::test::await(backend.add(args[3], doc)) << "\n";
        } else {
            vantrel::test::await(backend.update(args[3], args[4], {{"userId", args[5].toStdString()}}));
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << "\n";
        return 1;
    }
    return 0;
}
