// firebase_token_child signup <email> <password>
// firebase_token_child restore
// Starts the backend the way Vantrel does (FirebaseHelper::init with the
// settings of the environment, the data folder of VANTREL_DATA_DIR), under
// whatever session bus it was given: a keyring, a locked one, or none.
// Prints "user <email>" or "user none"; on failure the message on stderr,
// exit code 1.
#include <QCoreApplication>
#include <QTextStream>

#include "backend/firebase_helper.h"
#include "support/await.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool signUp = args.size() == 4 && args[1] == QLatin1String("signup");
    if (!signUp && !(args.size() == 2 && args[1] == QLatin1String("restore"))) {
        QTextStream(stderr) << "usage: firebase_token_child signup EMAIL PASSWORD | restore\n";
        return 2;
    }
    try {
        vantrel::test::await(vantrel::FirebaseHelper::init());
        if (signUp)
            vantrel::test::await(vantrel::FirebaseHelper::backend()->createUserWithEmailAndPassword(args[2], args[3]));
        const auto user = vantrel::FirebaseHelper::currentUser();
        QTextStream(stdout) << "user " << (user ? user->email : QStringLiteral("none")) << "\n";
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << "\n";
        return 1;
    }
    return 0;
}
