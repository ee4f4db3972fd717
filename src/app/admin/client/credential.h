#pragma once
// A service-account credential and the authorised HTTP client it yields
// (OAuth 2.0 JWT-bearer grant, RS256). Holds a private key: never log it.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/client/admin_error.h"
#include "core/json_http.h"
#include "rest/rest_client.h"

class QNetworkAccessManager;

namespace vantrel {

// Current time; tests may give their own.
using AdminClock = std::function<QDateTime()>;
QDateTime systemNow();

inline const QString kCloudPlatformScope = QStringLiteral("https://www.googleapis.com/auth/cloud-platform");
inline const QString kFirebaseScope = QStringLiteral("https://www.googleapis.com/auth/firebase");
inline const QString kGoogleTokenUri = QStringLiteral("https://oauth2.googleapis.com/token");

// A failure of the token provider's input checks or of the key's parsing.
class CredentialError : public AdminError {
public:
    explicit CredentialError(const QString& message) : AdminError(message), message(message) { }
    const QString message;
};

// Where and when tokens are obtained.
struct CredentialOptions {
    QUrl tokenUri = QUrl(kGoogleTokenUri);
    AdminClock clock; // empty: the system clock

    // Google's token endpoint, or the emulator's (http://host:port/token) when
    // FIRESTORE_EMULATOR_HOST or FIREBASE_AUTH_EMULATOR_HOST is set, so that
    // a project browsed on the emulator never asks Google for its tokens.
    static CredentialOptions fromEnvironment();
};

// The service-account token provider's view of a key: the checked fields
// and the parsed RSA key.
class ServiceAccountCredentials {
public:
    // Checks the fields ("client_id", "private_key", "client_email", "type")
    // and parses the private key at once; CredentialError otherwise.
    static std::shared_ptr<const ServiceAccountCredentials> fromJson(
        const nlohmann::ordered_json& json, CredentialOptions options = {});
    ~ServiceAccountCredentials();

    QString clientEmail;
    QString clientId;
    CredentialOptions options;

    QDateTime now() const;
    // header.claims.signature for these scopes, issued now.
    QByteArray signedAssertion(const QStringList& scopes) const;
    // RS256 signature of `data` (PKCS #1 v1.5 with SHA-256).
    QByteArray sign(const QByteArray& data) const;

private:
    ServiceAccountCredentials() = default;
    struct Key;
    std::unique_ptr<Key> key_;
};

// The service account's access tokens for a set of scopes (OAuth 2.0
// JWT-bearer grant), the bearer of every request of the admin client. Without
// credentials the token is the emulators' administrator token "owner".
class AuthClient : public rest::TokenSource {
public:
    AuthClient(
        std::shared_ptr<const ServiceAccountCredentials> credentials, QStringList scopes, QNetworkAccessManager* nam);

    // Obtains a token now (used once when the client is made).
    QCoro::Task<void> refresh();
    // A valid access token, renewed first when expired.
    QCoro::Task<QString> accessToken();
    bool hasExpired() const;

    // --- rest::TokenSource ---
    QCoro::Task<QString> token() override { return accessToken(); }
    // A token the service refuses before its time is a revoked key or a
    // wrong account: a new one would be refused too.
    bool refused(const QString&) override { return false; }

    const QStringList scopes;
    int tokenRequests() const { return tokenRequests_; }

private:
    std::shared_ptr<const ServiceAccountCredentials> credentials_;
    std::shared_ptr<rest::Client> http_;
    QString token_;
    QDateTime expiry_;
    int tokenRequests_ = 0;
};

// NetworkError when no HTTP reply arrived or a limit was passed,
// ResponseFormatError for a reply nested deeper than any service sends.
void throwIfUnanswered(const rest::Response& response);

class Credential {
public:
    // Builds the key subset and hands it to the token provider, which parses
    // the private key at once (CredentialError on a bad key).
    static Credential cert(QString clientEmail, QString privateKey, QString clientId, CredentialOptions options = {});
    // A local emulator's administrator: every request carries "Bearer owner"
    // and no token is ever asked for.
    static Credential emulatorOwner();
    bool isEmulatorOwner() const { return !d_; }

    // An authorised client for these scopes; its first token is obtained now.
    QCoro::Task<std::shared_ptr<AuthClient>> getAuthClient(
        QStringList scopes, QNetworkAccessManager* nam = nullptr) const;

    QString clientEmail() const { return d_ ? d_->clientEmail : QString(); }
    QString clientId() const { return d_ ? d_->clientId : QString(); }
    std::shared_ptr<const ServiceAccountCredentials> serviceAccount() const { return d_; }

private:
    explicit Credential(std::shared_ptr<const ServiceAccountCredentials> d) : d_(std::move(d)) { }
    std::shared_ptr<const ServiceAccountCredentials> d_;
};

// Why a service-account key file (its JSON object) cannot be used, in words
// for the user ("the key file's \"type\" is ..."); none when it can: its "type"
// is "service_account", "client_email", "project_id" and "private_key" are
// there, the project id is one Google issues (isValidProjectId) and the
// private key is an RSA private key in PEM form.
std::optional<QString> serviceAccountKeyProblem(const nlohmann::ordered_json& keyFile);

// base64url without padding.
QByteArray base64Url(const QByteArray& data);

} // namespace vantrel
