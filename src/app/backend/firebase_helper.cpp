#include "backend/firebase_helper.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "backend/backend_log.h"
#include "backend/backend_settings.h"
#include "backend/file_refresh_token_store.h"
#include "backend/firebase_rest_backend.h"
#include "backend/keyring.h"
#include "backend/keyring_refresh_token_store.h"
#include "backend/local_backend.h"

namespace vantrel {
namespace {

// The process-wide backend. It is a child of the application object, so it
// closes its store while Qt is still there.
QPointer<Backend>& instance()
{
    static QPointer<Backend> backend;
    return backend;
}

} // namespace

QCoro::Task<> FirebaseHelper::init()
{
    if (instance()) co_return;
    // A wrong choice is reported, never replaced by another store.
    const BackendSettings settings
        = BackendSettings::load(QProcessEnvironment::systemEnvironment(), BackendSettings::defaultSettingsFile());
    if (settings.kind == BackendSettings::Kind::firebase) {
        // The sign-in is kept in the system keyring where there is one; else
        // in an owner-only file of the data folder.
        const QString folder = defaultDataDirectory();
        std::unique_ptr<RefreshTokenStore> tokens;
        if (Keyring::available())
            tokens = std::make_unique<KeyringRefreshTokenStore>(folder);
        else
            tokens = std::make_unique<FileRefreshTokenStore>(folder);
        qCInfo(lcBackend).noquote() << "Refresh tokens are kept in the" << tokens->kind();
        auto remote = std::make_unique<FirebaseRestBackend>(settings.firebase, folder, std::move(tokens));
        auto opening = remote->open();
        co_await opening;
        if (!instance()) setBackend(std::move(remote));
        co_return;
    }
    auto local = std::make_unique<LocalBackend>(defaultDataDirectory());
    auto opening = local->open();
    co_await opening;
    if (!instance()) setBackend(std::move(local));
}

std::optional<BackendUser> FirebaseHelper::currentUser()
{
    Backend* b = backend();
    return b ? b->currentUser() : std::nullopt;
}

Backend* FirebaseHelper::backend()
{
    return instance().data();
}

void FirebaseHelper::setBackend(std::unique_ptr<Backend> backend)
{
    delete instance().data();
    if (backend && QCoreApplication::instance()) backend->setParent(QCoreApplication::instance());
    instance() = backend.release();
}

QString FirebaseHelper::defaultDataDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_DATA_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace vantrel
