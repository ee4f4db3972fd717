#include "core/creds.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace vantrel {

using json = nlohmann::ordered_json;

QString projectTypeName(ProjectType type)
{
    return type == ProjectType::FIREBASE ? QStringLiteral("FIREBASE") : QStringLiteral("SQL");
}

std::optional<ProjectType> projectTypeFromName(const QString& name)
{
    if (name == QLatin1String("FIREBASE")) return ProjectType::FIREBASE;
    if (name == QLatin1String("SQL")) return ProjectType::SQL;
    return std::nullopt;
}

std::optional<FirebaseAdminCreds> FirebaseAdminCreds::convert(const QByteArray& bytes, QString* problem)
{
    auto refuse = [problem](const QString& why) -> std::optional<FirebaseAdminCreds> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    json object;
    try {
        // nlohmann rejects ill-formed UTF-8 inside strings and any non-ASCII
        // byte outside them, which covers "not UTF-8".
        object = json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception&) {
        return refuse(QStringLiteral("the file is not JSON text in UTF-8, so it is not a service-account key"));
    }
    if (!object.is_object())
        return refuse(QStringLiteral("the file holds no JSON object, so it is not a service-account key"));
    if (object.value("type", json()) == "emulator" && object.value("host", json()).is_string()
        && object.value("project_id", json()).is_string())
        return forEmulator(QString::fromStdString(object["host"].get<std::string>()),
            QString::fromStdString(object["project_id"].get<std::string>()), problem);

    static const char* const required[]
        = {"type", "project_id", "private_key_id", "private_key", "client_email", "client_id", "auth_uri", "token_uri"};
    for (const char* key : required) {
        const auto field = object.find(key);
        if (field == object.end())
            return refuse(QStringLiteral("the key file has no \"%1\" field").arg(QLatin1String(key)));
        if (!field->is_string())
            return refuse(QStringLiteral("the field \"%1\" of the key file is not a text").arg(QLatin1String(key)));
    }

    FirebaseAdminCreds creds;
    creds.projectId = QString::fromStdString(object["project_id"].get<std::string>());
    creds.privateKey = QString::fromStdString(object["private_key"].get<std::string>());
    creds.clientEmail = QString::fromStdString(object["client_email"].get<std::string>());
    creds.bytes = bytes;
    return creds;
}

std::optional<FirebaseAdminCreds> FirebaseAdminCreds::convert(const json& byteList)
{
    if (!byteList.is_array()) return std::nullopt;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(byteList.size()));
    for (const auto& b : byteList) {
        if (!b.is_number_integer()) return std::nullopt;
        const auto v = b.get<std::int64_t>();
        if (v < 0 || v > 255) return std::nullopt;
        bytes.append(static_cast<char>(v));
    }
    return convert(bytes);
}

std::optional<FirebaseAdminCreds> FirebaseAdminCreds::forEmulator(
    const QString& hostPort, const QString& projectId, QString* problem)
{
    auto refuse = [problem](const QString& why) -> std::optional<FirebaseAdminCreds> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    static const QRegularExpression address(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\]):([0-9]{1,5})")));
    const QRegularExpressionMatch m = address.match(hostPort);
    const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (port < 1 || port > 65535)
        return refuse(QStringLiteral("\"%1\" is not an emulator address: write host:port, e.g. 127.0.0.1:8080")
                .arg(hostPort));
    static const QRegularExpression id(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9:._-]{1,100}")));
    if (!id.match(projectId).hasMatch())
        return refuse(QStringLiteral("\"%1\" is not a project id: use letters, digits and hyphens, e.g. demo-project")
                .arg(projectId));
    FirebaseAdminCreds creds;
    creds.projectId = projectId;
    creds.emulatorHost = hostPort;
    const json record = {{"type", "emulator"}, {"host", hostPort.toStdString()}, {"project_id", projectId.toStdString()}};
    creds.bytes = QByteArray::fromStdString(record.dump());
    return creds;
}

json FirebaseAdminCreds::bytesAsJson() const
{
    json list = json::array();
    for (const char c : bytes) list.push_back(static_cast<int>(static_cast<unsigned char>(c)));
    return list;
}

KeyFile readKeyFile(const QString& path, const KeyFileCheck& check)
{
    KeyFile read;
    auto refuse = [&read](const QString& why) {
        read.error = QStringLiteral("Invalid credentials: %1. Choose the JSON key downloaded from the Firebase console "
                                    "(Project settings, Service accounts).")
                         .arg(why);
        return read;
    };
    const QFileInfo info(path);
    if (!info.exists()) return refuse(QStringLiteral("the key file %1 does not exist").arg(info.fileName()));
    // A folder, a pipe or a device is never a key file, and reading one may not end.
    if (!info.isFile()) return refuse(QStringLiteral("%1 is not a regular file").arg(info.fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("the key file %1 cannot be read (%2)").arg(info.fileName(), file.errorString()));
    const QString tooLarge = QStringLiteral("the file %1 is larger than %2 KB, the most a service-account key file "
                                            "can be")
                                 .arg(info.fileName())
                                 .arg(kMaxKeyFileBytes / 1024);
    if (file.size() > kMaxKeyFileBytes) return refuse(tooLarge);
    // At most one byte past the limit: a file that grew since is refused all the same.
    const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
    if (bytes.size() > kMaxKeyFileBytes) return refuse(tooLarge);
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("the key file %1 cannot be read (%2)").arg(info.fileName(), file.errorString()));
    QString problem;
    read.creds = FirebaseAdminCreds::convert(bytes, &problem);
    if (!read.creds) return refuse(problem);
    if (check) {
        // convert() accepted the bytes, so they parse.
        const std::optional<QString> unusable = check(json::parse(bytes.constBegin(), bytes.constEnd()));
        if (unusable) {
            read.creds.reset();
            return refuse(*unusable);
        }
    }
    return read;
}

namespace {

// The text at `key` of a stored map; `where` names the map in the error.
QString storedText(const json& map, const char* key, const char* where = "")
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        throw std::invalid_argument(std::string("\"") + where + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

const char* authName(SSHAuth auth)
{
    switch (auth) {
    case SSHAuth::agent:
        return "agent";
    case SSHAuth::keyFile:
        return "keyFile";
    case SSHAuth::password:
        return "password";
    }
    return "agent";
}

json sshToJSON(const SSHSettings& ssh)
{
    json map = json::object();
    map["host"] = ssh.host.toStdString();
    map["port"] = ssh.port;
    map["user"] = ssh.user.toStdString();
    map["auth"] = authName(ssh.auth);
    map["keyFile"] = ssh.keyFile.toStdString();
    map["secret"] = ssh.secret.toStdString();
    return map;
}

SSHSettings sshFromJSON(const json& map)
{
    if (!map.is_object()) throw std::invalid_argument("\"ssh\" is not a map");
    auto text = [&](const char* key) { return storedText(map, key, "ssh."); };
    SSHSettings ssh;
    ssh.host = text("host");
    const auto port = map.find("port");
    if (port == map.end() || !port->is_number_integer() || port->get<std::int64_t>() < 1
        || port->get<std::int64_t>() > 65535)
        throw std::invalid_argument("\"ssh.port\" is not a port number");
    ssh.port = port->get<std::int64_t>();
    ssh.user = text("user");
    const QString auth = text("auth");
    if (auth == QLatin1String("agent"))
        ssh.auth = SSHAuth::agent;
    else if (auth == QLatin1String("keyFile"))
        ssh.auth = SSHAuth::keyFile;
    else if (auth == QLatin1String("password"))
        ssh.auth = SSHAuth::password;
    else
        throw std::invalid_argument("\"ssh.auth\" is not agent, keyFile or password");
    ssh.keyFile = text("keyFile");
    ssh.secret = text("secret");
    return ssh;
}

} // namespace

json SQLCreds::toJSON() const
{
    json map = json::object();
    map["host"] = host.toStdString();
    map["name"] = name.toStdString();
    map["port"] = port;
    map["userName"] = userName.toStdString();
    map["password"] = password.toStdString();
    map["databaseName"] = databaseName.toStdString();
    if (!caFile.isEmpty()) map["caFile"] = caFile.toStdString();
    if (!pinnedCertificate.isEmpty()) map["pinnedCertificate"] = pinnedCertificate.toStdString();
    if (ssh) map["ssh"] = sshToJSON(*ssh);
    return map;
}

SQLCreds SQLCreds::fromJSON(const json& map)
{
    if (!map.is_object()) throw std::invalid_argument("the connection settings are not a map");
    auto text = [&](const char* key) { return storedText(map, key); };
    SQLCreds creds;
    creds.host = text("host");
    creds.name = text("name");
    const auto port = map.find("port");
    if (port == map.end() || !port->is_number_integer()) throw std::invalid_argument("\"port\" is not an integer");
    creds.port = port->get<std::int64_t>();
    creds.userName = text("userName");
    creds.password = text("password");
    creds.databaseName = text("databaseName");
    if (map.contains("caFile")) creds.caFile = text("caFile");
    if (map.contains("pinnedCertificate")) creds.pinnedCertificate = text("pinnedCertificate");
    if (const auto ssh = map.find("ssh"); ssh != map.end()) creds.ssh = sshFromJSON(*ssh);
    creds.workspace = VantrelWorkspace::PERSONAL;
    return creds;
}

QList<Project> Project::all()
{
    return {
        {QStringLiteral("Firebase"), ProjectType::FIREBASE, QStringLiteral("assets/firebase.svg")},
        {QStringLiteral("MySQL"), ProjectType::SQL, QStringLiteral("assets/mysql.svg")},
    };
}

DecodedProject decodeProjectRecord(const QString& documentId, const json& record)
{
    DecodedProject decoded;
    decoded.documentId = documentId;
    if (!record.is_object()) {
        decoded.error = QStringLiteral("The saved project cannot be read: the record is not a map.");
        return decoded;
    }
    if (const auto name = record.find("name"); name != record.end() && name->is_string())
        decoded.name = QString::fromStdString(name->get<std::string>());

    const auto typeField = record.find("projectType");
    if (typeField == record.end() || typeField->is_null()) {
        decoded.type = ProjectType::FIREBASE;
    } else if (typeField->is_string()) {
        decoded.type = projectTypeFromName(QString::fromStdString(typeField->get<std::string>()));
    }
    if (!decoded.type) {
        decoded.error = QStringLiteral("The saved project cannot be read: unknown project kind.");
        return decoded;
    }

    const auto bytes = record.find("bytes");
    if (*decoded.type == ProjectType::SQL) {
        if (const auto host = record.find("host"); host != record.end() && host->is_string())
            decoded.host = QString::fromStdString(host->get<std::string>());
        try {
            if (bytes == record.end()) throw std::invalid_argument("the connection settings are missing");
            SQLCreds creds = SQLCreds::fromJSON(*bytes);
            decoded.host = creds.host;
            decoded.project = std::move(creds);
        } catch (const std::invalid_argument& e) {
            decoded.error
                = QStringLiteral("The saved MySQL connection cannot be read: %1.").arg(QString::fromUtf8(e.what()));
        }
        return decoded;
    }

    std::optional<FirebaseAdminCreds> creds;
    if (bytes != record.end()) creds = FirebaseAdminCreds::convert(*bytes);
    if (!creds) {
        decoded.error = QStringLiteral(
            "The saved Firebase project cannot be read: its key file is not a valid service-account key.");
        return decoded;
    }
    decoded.project = std::move(*creds);
    return decoded;
}

} // namespace vantrel
