#include "core/creds.h"

#include <stdexcept>

#include "core/vantrel_map.h"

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

std::optional<FirebaseAdminCreds> FirebaseAdminCreds::convert(const QByteArray& bytes)
{
    json object;
    try {
        // nlohmann rejects ill-formed UTF-8 inside strings and any non-ASCII
        // byte outside them, which covers "not UTF-8".
        object = json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;

    static const QStringList required
        = {"type", "project_id", "private_key_id", "private_key", "client_email", "client_id", "auth_uri"};
    if (!VantrelMap::containsAllKeys(object, required)) return std::nullopt;
    for (const auto& key : required) {
        if (!object[key.toStdString()].is_string()) return std::nullopt;
    }
    const auto tokenUri = object.find("token_uri");
    if (tokenUri == object.end() || !tokenUri->is_string()) return std::nullopt;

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

json FirebaseAdminCreds::bytesAsJson() const
{
    json list = json::array();
    for (const char c : bytes) list.push_back(static_cast<int>(static_cast<unsigned char>(c)));
    return list;
}

json SQLCreds::toJSON() const
{
    json map = json::object();
    map["host"] = host.toStdString();
    map["name"] = name.toStdString();
    map["port"] = port;
    map["userName"] = userName.toStdString();
    map["password"] = password.toStdString();
    map["databaseName"] = databaseName.toStdString();
    return map;
}

SQLCreds SQLCreds::fromJSON(const json& map)
{
    if (!map.is_object()) throw std::invalid_argument("the connection settings are not a map");
    auto text = [&](const char* key) {
        const auto it = map.find(key);
        if (it == map.end() || !it->is_string())
            throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
        return QString::fromStdString(it->get<std::string>());
    };
    SQLCreds creds;
    creds.host = text("host");
    creds.name = text("name");
    const auto port = map.find("port");
    if (port == map.end() || !port->is_number_integer()) throw std::invalid_argument("\"port\" is not an integer");
    creds.port = port->get<std::int64_t>();
    creds.userName = text("userName");
    creds.password = text("password");
    creds.databaseName = text("databaseName");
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
        try {
            if (bytes == record.end()) throw std::invalid_argument("the connection settings are missing");
            decoded.project = SQLCreds::fromJSON(*bytes);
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
