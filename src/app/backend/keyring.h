#pragma once
// Named secrets in the system keyring (the Secret Service on Linux, KWallet,
// the macOS Keychain, the Windows Credential Manager) through QtKeychain.
// Every call runs on the calling thread's event loop; the secrets are kept
// under one service name, the keys are chosen by the caller.
//
// Three outcomes are kept apart, because callers treat them differently:
// - no keyring on this system (`Unavailable`): a caller may fall back to
//   keeping the secret some other way;
// - no such entry (`NotFound`);
// - the keyring is there but refused (locked, access denied, failed): a
//   BackendException naming what to do. A caller must not fall back then;
//   when the refusal is that no keyring is set up (a Secret Service without
//   a default collection: its creation was cancelled or never made), it is a
//   KeyringNotSetUp, so that the user can be offered another way.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include "backend/backend.h"

namespace vantrel {

class KeyringNotSetUp : public BackendException, public FailureSource {
public:
    using BackendException::BackendException;
    // Its Failure's code.
    static constexpr const char* kCode = "keyring-not-set-up";
    Failure failure() const override
    {
        return {Failure::Kind::local, QString::fromUtf8(what()), QLatin1String(kCode)};
    }
};

enum class KeyringStatus { Ok, NotFound, Unavailable };

struct KeyringRead {
    KeyringStatus status = KeyringStatus::Unavailable;
    QByteArray secret; // set when status is Ok
};

class Keyring {
public:
    static constexpr const char* kDefaultService = "Vantrel";

    explicit Keyring(QString service = QLatin1String(kDefaultService)) : service_(std::move(service)) { }

    QString service() const { return service_; }

    // Whether a keyring service can be reached at all (on Linux: a session
    // bus with a Secret Service or KWallet on it, or one it can start).
    static bool available();

    QCoro::Task<KeyringRead> read(QString key) const;
    // Ok, or Unavailable when there is no keyring.
    QCoro::Task<KeyringStatus> write(QString key, QByteArray secret) const;
    // Ok, NotFound (nothing to remove) or Unavailable.
    QCoro::Task<KeyringStatus> remove(QString key) const;

private:
    QString service_;
};

} // namespace vantrel
