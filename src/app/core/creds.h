#pragma once
// In-memory forms of saved projects and the decoding of stored records.
// These hold secrets (a private key, a MySQL password): never log them.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_helper.h"

namespace vantrel {

enum class ProjectType { FIREBASE = 0, SQL = 1 };
QString projectTypeName(ProjectType type);
std::optional<ProjectType> projectTypeFromName(const QString& name);

// The largest key file read: a service-account key is about 2.5 KB, so
// anything far bigger is some other file, and is refused before it is read.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

// The usable part of a service-account key file.
struct FirebaseAdminCreds {
    QString projectId;
    QString privateKey;
    QString clientEmail;
    QByteArray bytes; // the whole key file, exactly as read
    // host:port of a local emulator reached over plain HTTP as its
    // administrator (no key file then); empty for a project on Google's servers.
    QString emulatorHost;

    // The accepted key file's fields, or none when the bytes are not an
    // accepted key (not UTF-8 JSON, not an object, a key missing, a value
    // that is not a text); `problem` then says which, for the user.
    static std::optional<FirebaseAdminCreds> convert(const QByteArray& bytes, QString* problem = nullptr);
    // The same from stored bytes: every element must be an integer 0..255.
    static std::optional<FirebaseAdminCreds> convert(const nlohmann::ordered_json& byteList);

    // A project on a local emulator: host:port ("127.0.0.1:8080", "[::1]:8080")
    // and a project id, stored as a small JSON text in place of a key file
    // (nothing secret in it). None, with the reason in `problem`, for an
    // address without a port or a project id with a "/" or a blank.
    static std::optional<FirebaseAdminCreds> forEmulator(
        const QString& hostPort, const QString& projectId, QString* problem = nullptr);

    // The key file's bytes as a JSON array of integers, in order.
    nlohmann::ordered_json bytesAsJson() const;
};

// A key file chosen by the user: its fields, or a message for the user
// starting with "Invalid credentials" that says why it was refused (too
// large, unreadable, not a service-account key, which field is missing).
struct KeyFile {
    std::optional<FirebaseAdminCreds> creds;
    QString error;
};
// `check`, when given, looks further at an accepted key file's JSON object
// and returns why it cannot be used (refused then with that reason).
using KeyFileCheck = std::function<std::optional<QString>(const nlohmann::ordered_json& keyFile)>;
KeyFile readKeyFile(const QString& path, const KeyFileCheck& check = {});

// How a MySQL connection reaches its server through an SSH server.
enum class SSHAuth { agent, keyFile, password };
struct SSHSettings {
    QString host;
    std::int64_t port = 22;
    QString user;
    SSHAuth auth = SSHAuth::agent;
    QString keyFile; // the private key file, for SSHAuth::keyFile
    QString secret;  // the password, or the key file's passphrase (empty for none)

    bool operator==(const SSHSettings&) const = default;
};

// One MySQL connection.
struct SQLCreds {
    QString host;
    QString name;
    std::int64_t port = 0;
    QString userName;
    QString password;
    QString databaseName;
    VantrelWorkspace workspace = VantrelWorkspace::PERSONAL;
    // Set when the server is reached through an SSH tunnel; `host` and `port`
    // are then the database's as the SSH server sees them.
    std::optional<SSHSettings> ssh;
    // A PEM bundle of CA certificates trusted for this connection besides
    // the system's; empty for none.
    QString caFile;
    // The SHA-256 fingerprint (hex) of the server certificate the user
    // trusted for this project; connections then require that certificate.
    QString pinnedCertificate;

    // Keys in order: host, name, port (an integer), userName, password,
    // databaseName, with a CA file "caFile", with a trusted certificate "pinnedCertificate", and with an SSH server "ssh": {host, port, user, auth
    // ("agent", "keyFile" or "password"), keyFile, secret}. The whole map is
    // the record's secret part, sealed with the password.
    nlohmann::ordered_json toJSON() const;
    // Throws std::invalid_argument naming the key when a text key does not
    // hold a text or "port" does not hold an integer.
    static SQLCreds fromJSON(const nlohmann::ordered_json& map);
};

// One project kind offered on the add-project page.
struct Project {
    QString title;
    ProjectType type;
    QString icon;
    static QList<Project> all();
};

// What a project list can open: a Firebase project, a MySQL connection, or
// nothing usable (std::monostate).
using ProjectRef = std::variant<std::monostate, FirebaseAdminCreds, SQLCreds>;

// A stored saved-project record, decoded. When the record cannot be read,
// `project` holds std::monostate and `error` says why.
struct DecodedProject {
    QString documentId;
    QString name;
    std::optional<ProjectType> type;
    ProjectRef project;
    QString error;
    // The secret's key is gone from the keyring (see StoredDocument).
    bool secretGone = false;
    // A MySQL project's host as kept readable beside its sealed settings
    // (empty in records saved before it was), so that a card whose settings
    // cannot be read still says which server it is for.
    QString host;

    bool ok() const { return error.isEmpty(); }
};

DecodedProject decodeProjectRecord(const QString& documentId, const nlohmann::ordered_json& record);

} // namespace vantrel
