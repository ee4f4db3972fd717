#include "backend/keyring.h"

#include <QtGlobal>
#include <coroutine>
#include <memory>
#include <utility>

#include <qt6keychain/keychain.h>

#ifdef Q_OS_UNIX
#ifndef Q_OS_MACOS
#define VANTREL_KEYRING_ON_DBUS 1
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#endif
#endif

namespace vantrel {
namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J> using JobPtr = std::unique_ptr<J, JobDeleter>;

BackendException refused(const QString& service, const QString& key, const QString& detail)
{
    return BackendException(QStringLiteral("The system keyring refused Vantrel's secret \"%1\" of \"%2\" (%3). "
                                           "Unlock the keyring (for example by signing in to your desktop again) "
                                           "or allow Vantrel to use it, then try again.")
                                .arg(key, service, detail)
                                .toStdString());
}

// Awaits a job's `finished`, connected before the job starts: a job may
// finish within start() when it fails early. Copyable, as QCoro may copy an
// awaiter; the copies share one state.
class JobFinished {
public:
    explicit JobFinished(QKeychain::Job* job) : state_(std::make_shared<State>())
    {
        QObject::connect(job, &QKeychain::Job::finished, job, [state = state_] {
            state->done = true;
            if (state->waiting) std::exchange(state->waiting, {}).resume();
        });
    }
    bool await_ready() const { return state_->done; }
    void await_suspend(std::coroutine_handle<> waiting) { state_->waiting = waiting; }
    void await_resume() const { }

private:
    struct State {
        std::coroutine_handle<> waiting;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

QCoro::Task<QKeychain::Error> finish(QKeychain::Job* job)
{
    JobFinished finished(job);
    job->start();
    co_await finished;
    co_return job->error();
}

// A Secret Service keyring answers a lookup in its locked collection as if
// nothing were there (libsecret's unlock prompt was dismissed or could not be
// shown); asking the collection tells that apart from a missing entry.
bool defaultCollectionLocked()
{
#ifdef VANTREL_KEYRING_ON_DBUS
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
#else
    return false;
#endif
}

// No default collection to keep new secrets in: the keyring's creation was
// cancelled or never made (the default alias names no collection, or one
// that does not exist).
bool defaultCollectionMissing()
{
#ifdef VANTREL_KEYRING_ON_DBUS
    QDBusMessage alias = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(alias, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/")) return true;
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Label");
    return QDBusConnection::sessionBus().call(get, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage;
#else
    return false;
#endif
}

KeyringNotSetUp notSetUp()
{
    return KeyringNotSetUp("No keyring is set up on this computer: the system keyring has no default keyring to "
                           "keep Vantrel's key in (setting one up was cancelled, or it was never done).");
}

} // namespace

bool Keyring::available()
{
#ifdef VANTREL_KEYRING_ON_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"),
        QStringLiteral("org.kde.kwalletd6")};
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    for (const QString& name : services) {
        if (daemon->isServiceRegistered(name).value()) return true;
    }
    // A keyring the bus starts on first use counts too.
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid()) {
        for (const QString& name : services) {
            if (activatable.value().contains(name)) return true;
        }
    }
    return false;
#else
    return true;
#endif
}

QCoro::Task<KeyringRead> Keyring::read(QString key) const
{
    if (!available()) co_return KeyringRead{};
    const QString service = service_;
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    job->setAutoDelete(false);
    job->setKey(key);
    auto running = finish(job.get());
    const QKeychain::Error error = co_await running;
    switch (error) {
    case QKeychain::NoError:
        co_return KeyringRead{KeyringStatus::Ok, job->binaryData()};
    case QKeychain::EntryNotFound:
        if (defaultCollectionLocked()) throw refused(service, key, QStringLiteral("the keyring is locked"));
        co_return KeyringRead{KeyringStatus::NotFound, {}};
    case QKeychain::NoBackendAvailable:
        co_return KeyringRead{};
    default:
        throw refused(service, key, job->errorString());
    }
}

QCoro::Task<KeyringStatus> Keyring::write(QString key, QByteArray secret) const
{
    if (!available()) co_return KeyringStatus::Unavailable;
    const QString service = service_;
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service));
    job->setAutoDelete(false);
    job->setKey(key);
    job->setBinaryData(secret);
    auto running = finish(job.get());
    const QKeychain::Error error = co_await running;
    if (error == QKeychain::NoError) co_return KeyringStatus::Ok;
    if (error == QKeychain::NoBackendAvailable) co_return KeyringStatus::Unavailable;
    if (defaultCollectionMissing()) throw notSetUp();
    throw refused(service, key, job->errorString());
}

QCoro::Task<KeyringStatus> Keyring::remove(QString key) const
{
    if (!available()) co_return KeyringStatus::Unavailable;
    const QString service = service_;
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service));
    job->setAutoDelete(false);
    job->setKey(key);
    auto running = finish(job.get());
    const QKeychain::Error error = co_await running;
    if (error == QKeychain::NoError) co_return KeyringStatus::Ok;
    if (error == QKeychain::EntryNotFound) {
        if (defaultCollectionLocked()) throw refused(service, key, QStringLiteral("the keyring is locked"));
        co_return KeyringStatus::NotFound;
    }
    if (error == QKeychain::NoBackendAvailable) co_return KeyringStatus::Unavailable;
    throw refused(service, key, job->errorString());
}

} // namespace vantrel
