// backend_secrets_child <data folder> add <json record>
// backend_secrets_child <data folder> read <userId>
// backend_secrets_child <data folder> keep-file -
// Uses the embedded store like a Vantrel process started with another
// session bus would (none, or a keyring of its own). Prints the new
// identifier, or one line of JSON per record read, then "mode <keyring|file>".
#include <QCoreApplication>
#include <QTextStream>

#include "support/await.h"

#include "backend/local_backend.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: backend_secrets_child DIR add JSON | DIR read USERID | DIR keep-file -\n";
        return 2;
    }
    const char* const collection = "firebase_creds";
    try {
        vantrel::LocalBackend backend(args[1]);
        vantrel::test::await(backend.open());
        QTextStream out(stdout);
        if (args[2] == QLatin1String("keep-file")) {
            vantrel::test::await(backend.keepSecretsInFile());
        } else if (args[2] == QLatin1String("add")) {
            const auto record = nlohmann::ordered_json::parse(args[3].toStdString());
            out << vantrel::test::await(backend.add(QLatin1String(collection), record)) << "\n";
        } else {
            const auto records = vantrel::test::await(
                backend.whereEqualOnce(QLatin1String(collection), QStringLiteral("userId"), args[3].toStdString()));
            for (const auto& record : records) out << QString::fromStdString(record.data.dump()) << "\n";
        }
        out << "mode " << (backend.secretsMode() == vantrel::LocalBackend::SecretsMode::Keyring ? "keyring" : "file")
            << "\n";
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << "\n";
        return 1;
    }
    return 0;
}
