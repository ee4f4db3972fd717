#include "backend/firebase_helper.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>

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
