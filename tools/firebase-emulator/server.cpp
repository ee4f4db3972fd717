#include "server.h"

#include "owner_rule.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "api_error.h"
#include "values.h"

namespace emulator {

namespace {

const char* kJsonType = "application/json; charset=UTF-8";
const char* kMissingCredentials
    = "Request is missing required authentication credential. Expected OAuth 2 access token, login cookie or other "
      "valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.";
const char* kInvalidCredentials
    = "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid "
      "authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.";
const char* kMissingPermission = "The caller does not have permission";
const std::set<std::string> kSeedProjectMembers = {"documents", "databases", "accounts", "emailEnumerationProtection"};

// A seed's "databases": [{"id": "orders", "type": "DATASTORE_MODE"}], empty
// databases besides the ones its documents name.
void seedDatabases(Firestore& firestore, const std::string& project, const json& list, const std::string& path,
    const std::string& at)
{
    auto fail = [&](const std::string& where, const std::string& why) {
        return std::runtime_error("seed file " + path + ": " + where + ": " + why);
    };
    if (!list.is_array()) throw fail(at, "expected a list of databases");
    for (size_t i = 0; i < list.size(); ++i) {
        const json& db = list[i];
        const std::string where = at + "[" + std::to_string(i) + "]";
        if (!db.is_object() || !db.contains("id") || !db["id"].is_string() || db["id"].get<std::string>().empty()
            || db["id"].get<std::string>().find('/') != std::string::npos)
            throw fail(where, "a database needs an \"id\" such as orders");
        const std::string type = db.value("type", std::string("FIRESTORE_NATIVE"));
        if (type != "FIRESTORE_NATIVE" && type != "DATASTORE_MODE")
            throw fail(where + ".type", "expected FIRESTORE_NATIVE or DATASTORE_MODE");
        for (auto it = db.begin(); it != db.end(); ++it)
            if (it.key() != "id" && it.key() != "type") throw fail(where, "unknown member \"" + it.key() + "\"");
        firestore.addDatabase("projects/" + project + "/databases/" + db["id"].get<std::string>(), type);
    }
}

json errorBody(const ApiError& e)
{
    switch (e.shape) {
    case ErrorShape::OAuth:
        return json{{"error", e.status}, {"error_description", e.what()}};
    case ErrorShape::Identity:
        return json{{"error",
            json{{"code", e.httpStatus}, {"message", e.what()},
                {"errors", json::array({json{{"message", e.what()}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    case ErrorShape::Google:
        break;
    }
    return json{{"error", json{{"code", e.httpStatus}, {"message", e.what()}, {"status", e.status}}}};
}

void reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(dumpJson(body), kJsonType);
}

std::vector<std::string> rawSegments(const std::string& path)
{
    std::vector<std::string> out = splitString(path, '/');
    if (!out.empty() && out.front().empty()) out.erase(out.begin());
    return out;
}

std::string decodeSegment(const std::string& raw)
{
    const auto decoded = percentDecode(raw, false);
    if (!decoded) throw invalidArgument("Invalid percent-encoding in the path segment \"" + raw + "\".");
    if (!isValidUtf8(*decoded)) throw invalidArgument("The path segment \"" + raw + "\" is not valid UTF-8.");
    return *decoded;
}

// Closes the TCP connection that carries `req` without answering.
void closeConnectionOf(const httplib::Request& req)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0
            || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        auto portOf = [](const sockaddr_storage& a) {
            return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port)
                                          : 0;
        };
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
            linger l{1, 0}; // reset rather than a graceful close
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

const std::set<std::string> kEndUserMethods
    = {"signUp", "signInWithPassword", "sendOobCode", "lookup", "update", "delete", "resetPassword"};

} // namespace

EmulatorServer::EmulatorServer(Options options) : options_(std::move(options))
{
    tokens_.setLifetime(options_.tokenLifetime);
    auth_.setTokenLifetime(options_.tokenLifetime);
    for (const auto& key : options_.trustKeys) tokens_.trustKeyFile(key);
    if (!options_.seedPath.empty()) loadSeed(options_.seedPath);
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_payload_max_length(kMaxBodyBytes);
    server_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Put(".*", handler);
    server_->Options(".*", handler);
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            reply(res, 413,
                errorBody(invalidArgument(
                    "Request payload size exceeds the limit: " + std::to_string(kMaxBodyBytes) + " bytes.")));
        else
            reply(res, res.status,
                errorBody(ApiError(res.status, res.status == 404 ? "NOT_FOUND" : "INVALID_ARGUMENT",
                    "The request could not be served (HTTP " + std::to_string(res.status) + ").")));
    });
}

EmulatorServer::~EmulatorServer()
{
    stop();
}

int EmulatorServer::bind()
{
    if (options_.port == 0)
        port_ = server_->bind_to_any_port(options_.host);
    else
        port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    if (port_ > 0) {
        const std::string url = baseUrl();
        tokens_.addAudience(url + "/token");
        tokens_.addAudience(url + "/oauth2.googleapis.com/token");
        auth_.setBaseUrl(url);
    }
    return port_;
}

bool EmulatorServer::run()
{
    return server_->listen_after_bind();
}

void EmulatorServer::stop()
{
    if (server_) server_->stop();
}

std::string EmulatorServer::baseUrl() const
{
    const bool v6 = options_.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

std::string EmulatorServer::defaultProject() const
{
    if (!options_.projects.empty()) return options_.projects.front();
    if (!seedProjects_.empty()) return seedProjects_.front();
    return "demo-project";
}

void EmulatorServer::loadSeed(const std::string& path)
{
    json seed;
    try {
        seed = json::parse(readFile(path));
    } catch (const json::parse_error& e) {
        throw std::runtime_error("seed file " + path + " is not valid JSON: " + e.what());
    }
    auto fail = [&](const std::string& where, const std::string& why) {
        return std::runtime_error("seed file " + path + ": " + where + ": " + why);
    };
    if (!seed.is_object()) throw fail("top level", "expected a JSON object with \"projects\"");
    for (auto it = seed.begin(); it != seed.end(); ++it)
        if (it.key() != "projects") throw fail("top level", "unknown member \"" + it.key() + "\"");
    if (!seed.contains("projects") || !seed["projects"].is_object())
        throw fail("projects", "expected an object of project ids");
    for (auto p = seed["projects"].begin(); p != seed["projects"].end(); ++p) {
        const std::string project = p.key();
        const std::string at = "projects." + project;
        if (project.empty() || project.find('/') != std::string::npos) throw fail(at, "invalid project id");
        seedProjects_.push_back(project);
        const json& body = p.value();
        if (!body.is_object()) throw fail(at, "expected an object");
        for (auto it = body.begin(); it != body.end(); ++it)
            if (!kSeedProjectMembers.count(it.key())) throw fail(at, "unknown member \"" + it.key() + "\"");
        if (body.contains("emailEnumerationProtection")) {
            if (!body["emailEnumerationProtection"].is_boolean())
                throw fail(at + ".emailEnumerationProtection", "expected true or false");
            auth_.setEmailEnumerationProtection(project, body["emailEnumerationProtection"].get<bool>());
        }
        if (body.contains("databases")) seedDatabases(firestore_, project, body["databases"], path, at + ".databases");
        if (body.contains("documents")) {
            if (!body["documents"].is_array()) throw fail(at + ".documents", "expected a list of documents");
            size_t i = 0;
            for (const auto& doc : body["documents"]) {
                const std::string where = at + ".documents[" + std::to_string(i++) + "]";
                if (!doc.is_object() || !doc.contains("name") || !doc["name"].is_string())
                    throw fail(where, "a document needs a \"name\" (path such as users/alice)");
                for (auto it = doc.begin(); it != doc.end(); ++it)
                    if (it.key() != "name" && it.key() != "fields")
                        throw fail(where, "unknown member \"" + it.key() + "\"");
                std::string name = doc["name"].get<std::string>();
                std::string database = "projects/" + project + "/databases/(default)";
                if (name.rfind("projects/", 0) == 0) {
                    const size_t docs = name.find("/documents/");
                    if (docs == std::string::npos) throw fail(where + ".name", "a full name must contain /documents/");
                    database = name.substr(0, docs);
                    name = name.substr(docs + 11);
                }
                while (!name.empty() && name.front() == '/') name.erase(name.begin());
                const DocKey key = splitString(name, '/');
                if (name.empty() || key.size() % 2 != 0)
                    throw fail(where + ".name",
                        "\"" + name
                            + "\" is not a document path (it needs an even number of "
                              "segments)");
                json fields = json::object();
                try {
                    for (const auto& id : key) validateId(id, "document name");
                    if (doc.contains("fields")) fields = normalizeFields(doc["fields"], "fields");
                } catch (const ApiError& e) {
                    throw fail(where, e.what());
                }
                firestore_.putDocument(database, key, std::move(fields));
            }
        }
        if (body.contains("accounts")) {
            if (!body["accounts"].is_array()) throw fail(at + ".accounts", "expected a list of accounts");
            size_t i = 0;
            for (const auto& account : body["accounts"]) {
                try {
                    auth_.addSeedUser(project, account, at + ".accounts[" + std::to_string(i++) + "]");
                } catch (const std::runtime_error& e) {
                    throw std::runtime_error("seed file " + path + ": " + e.what());
                }
            }
        }
    }
}

std::optional<EmulatorServer::Fault> EmulatorServer::takeFault(const std::string& method, const std::string& path)
{
    std::lock_guard lock(faultMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method && *it->method != method) continue;
        if (!std::regex_search(path, it->regex)) continue;
        Fault fault = *it;
        if (--it->remaining <= 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void EmulatorServer::handle(const httplib::Request& req, httplib::Response& res)
{
    const std::string target = req.target.empty() ? req.path : req.target;
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    try {
        if (path.rfind("/emulator/", 0) == 0) {
            handleEmulator(req, res, rawSegments(path));
            return;
        }
        ++inFlight_;
        struct Answered {
            std::atomic<int>& count;
            ~Answered() { --count; }
        } answered{inFlight_};
        {
            json headers = json::object();
            for (const auto& [name, value] : req.headers) {
                if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                    continue; // added by the HTTP library, not sent by the client
                const bool secret = toLower(name) == "authorization";
                const std::string shown = secret ? "<redacted>" : value;
                if (headers.contains(name))
                    headers[name] = headers[name].get<std::string>() + ", " + shown;
                else
                    headers[name] = shown;
            }
            std::lock_guard lock(logMutex_);
            if (log_.size() >= kMaxLoggedRequests) log_.erase(log_.begin());
            log_.push_back(json{{"method", req.method}, {"path", target}, {"headers", headers}, {"body", req.body},
                {"inFlight", inFlight_.load()}});
        }
        if (auto fault = takeFault(req.method, path)) {
            if (fault->afterApply) {
                httplib::Response applied;
                try {
                    dispatch(req, applied, path, query);
                } catch (const std::exception&) {
                    // Refused: the fault's answer still replaces the refusal.
                }
            }
            if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            if (fault->closeConnection) {
                closeConnectionOf(req);
                res.status = 500;
                return;
            }
            if (fault->status) {
                res.status = *fault->status;
                res.set_content(fault->body, fault->contentType);
                return;
            }
        }
        dispatch(req, res, path, query);
    } catch (const ApiError& e) {
        json body = errorBody(e);
        auto endsWith = [&path](std::string_view verb) {
            return path.size() > verb.size() && path.compare(path.size() - verb.size(), verb.size(), verb) == 0;
        };
        if ((endsWith(":runQuery") || endsWith(":batchGet") || endsWith(":runAggregationQuery"))
            && path.find("/databases/") != std::string::npos)
            body = json::array({body}); // streaming methods wrap their errors in an array
        reply(res, e.httpStatus, body);
    } catch (const json::exception& e) {
        // A member of the wrong JSON type deep inside a request.
        reply(res, 400, errorBody(invalidArgument(std::string("Invalid JSON payload received. ") + e.what())));
    } catch (const std::exception& e) {
        reply(res, 500, errorBody(ApiError(500, "INTERNAL", std::string("Internal error: ") + e.what())));
    }
}

std::optional<std::string> EmulatorServer::authorizeAdmin(const httplib::Request& req, bool firestore)
{
    const std::string header = req.get_header_value("Authorization");
    if (header.empty()) throw ApiError(401, "UNAUTHENTICATED", kMissingCredentials);
    if (header.size() < 7 || toLower(header.substr(0, 7)) != "bearer ")
        throw ApiError(401, "UNAUTHENTICATED", kInvalidCredentials);
    std::string token = header.substr(7);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    if (token == "owner") return std::nullopt;
    std::set<std::string> scopes;
    if (tokens_.checkAccessToken(token, &scopes) == TokenService::Check::Valid) {
        const bool allowed = scopes.count("https://www.googleapis.com/auth/cloud-platform")
            || scopes.count("https://www.googleapis.com/auth/firebase")
            || (firestore ? scopes.count("https://www.googleapis.com/auth/datastore")
                          : scopes.count("https://www.googleapis.com/auth/identitytoolkit"));
        if (!allowed) throw ApiError(403, "PERMISSION_DENIED", "Request had insufficient authentication scopes.");
        return std::nullopt;
    }
    // A signed-in end user of this emulator may use the document store
    // (every document is open to them unless --owner-field is given).
    if (firestore) {
        if (auto uid = auth_.idTokenUser(token)) return uid;
    }
    throw ApiError(401, "UNAUTHENTICATED", kInvalidCredentials);
}

std::string EmulatorServer::checkApiKey(const httplib::Request& req, const Params& params)
{
    std::string key = req.get_header_value("X-Goog-Api-Key");
    for (const auto& [name, value] : params)
        if (name == "key") key = value;
    if (key.empty())
        throw ApiError(403, "PERMISSION_DENIED",
            "Method doesn't allow unregistered callers (callers without established identity). Please use "
            "API Key or other form of API consumer identity to call this API.");
    if (options_.apiKey && key != *options_.apiKey)
        throw ApiError(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.");
    return key;
}

void EmulatorServer::dispatch(
    const httplib::Request& req, httplib::Response& res, const std::string& path, const std::string& query)
{
    std::vector<std::string> segments = rawSegments(path);
    const Params params = parseQuery(query);
    std::string service;
    if (!segments.empty()
        && (segments[0] == "identitytoolkit.googleapis.com" || segments[0] == "securetoken.googleapis.com"
            || segments[0] == "oauth2.googleapis.com" || segments[0] == "firestore.googleapis.com")) {
        service = segments[0];
        segments.erase(segments.begin());
    }
    // OAuth token endpoint
    if (segments.size() == 1 && segments[0] == "token" && (service.empty() || service == "oauth2.googleapis.com")) {
        if (req.method != "POST") throw oauthError("invalid_request", "The token endpoint takes POST requests.");
        reply(res, 200, tokens_.exchange(req.get_header_value("Content-Type"), req.body));
        return;
    }
    if (segments.size() == 2 && segments[0] == "v1" && segments[1] == "token"
        && (service.empty() || service == "securetoken.googleapis.com")) {
        checkApiKey(req, params);
        if (req.method != "POST") throw identityError("INVALID_GRANT_TYPE");
        try {
            reply(res, 200, auth_.refresh(req.get_header_value("Content-Type"), req.body));
        } catch (const ApiError& e) {
            // The secure token service reports its codes with a status.
            reply(res, e.httpStatus,
                json{{"error", json{{"code", e.httpStatus}, {"message", e.what()}, {"status", e.status}}}});
        }
        return;
    }
    if (segments.empty() || segments[0] != "v1") throw notFound("No service is served at " + path + ".");
    // Identity Toolkit: /v1/accounts:<m> and /v1/projects/{p}/accounts:<m>
    auto accountsMethod = [](const std::string& s) -> std::optional<std::string> {
        if (s.rfind("accounts:", 0) == 0) return s.substr(9);
        return std::nullopt;
    };
    std::optional<std::string> method;
    std::string project;
    if (segments.size() == 2 && (method = accountsMethod(segments[1]))) {
        project = defaultProject();
    } else if (segments.size() == 4 && segments[1] == "projects" && (method = accountsMethod(segments[3]))) {
        project = decodeSegment(segments[2]);
    }
    if (method) {
        if (*method == "batchGet") {
            if (req.method != "GET") throw notFound("accounts:batchGet takes GET requests.");
            authorizeAdmin(req, false);
            std::string maxResults, pageToken;
            for (const auto& [name, value] : params) {
                if (name == "maxResults")
                    maxResults = value;
                else if (name == "nextPageToken")
                    pageToken = value;
            }
            reply(res, 200, auth_.batchGet(project, maxResults, pageToken));
            return;
        }
        if (!kEndUserMethods.count(*method))
            throw notFound("The method accounts:" + *method + " is not served by this emulator.");
        if (req.method != "POST") throw notFound("accounts:" + *method + " takes POST requests.");
        const std::string key = checkApiKey(req, params);
        json body;
        try {
            body = req.body.empty() ? json::object() : json::parse(req.body);
        } catch (const json::parse_error& e) {
            throw invalidArgument(std::string("Invalid JSON payload received. ") + e.what());
        }
        reply(res, 200, auth_.endUser(project, *method, key, body));
        return;
    }
    // Firestore databases: /v1/projects/{p}/databases[/{d}]
    if ((segments.size() == 4 || segments.size() == 5) && segments[1] == "projects" && segments[3] == "databases") {
        handleDatabases(req, res, segments, params);
        return;
    }
    // Firestore: /v1/projects/{p}/databases/{d}/documents[/...][:verb]
    if (segments.size() >= 5 && segments[1] == "projects" && segments[3] == "databases") {
        std::string verb;
        const std::set<std::string> verbs = {"runQuery", "listCollectionIds", "commit", "batchGet", "beginTransaction",
            "rollback", "runAggregationQuery", "partitionQuery", "listen", "write", "batchWrite"};
        auto splitVerb = [&](std::string& last) {
            const size_t colon = last.rfind(':');
            if (colon != std::string::npos && verbs.count(last.substr(colon + 1))) {
                verb = last.substr(colon + 1);
                last = last.substr(0, colon);
            }
        };
        std::string databaseSegment = segments[4];
        if (segments.size() == 5) {
            // ".../databases/{d}" or ".../databases/{d}/documents" is not reached here.
            throw notFound("No method is served at " + path + ".");
        }
        if (segments[5].rfind("documents", 0) != 0) throw notFound("No method is served at " + path + ".");
        std::vector<std::string> docSegments(segments.begin() + 6, segments.end());
        std::string root = segments[5];
        if (docSegments.empty())
            splitVerb(root);
        else
            splitVerb(docSegments.back());
        if (root != "documents") throw notFound("No method is served at " + path + ".");
        for (auto& s : docSegments) s = decodeSegment(s);
        const std::string projectId = decodeSegment(segments[2]);
        const std::string databaseId = decodeSegment(databaseSegment);
        if (projectId.empty() || databaseId.empty())
            throw invalidArgument("The project and database ids must not be empty.");
        const auto endUser = authorizeAdmin(req, true);
        const std::string database = "projects/" + projectId + "/databases/" + databaseId;
        if (endUser && !options_.ownerField.empty()) {
            FieldsLookup lookup = [&](const DocKey& key) { return firestore_.documentFields(database, key); };
            checkOwnerRule(
                options_.ownerField, *endUser, req.method, database, docSegments, verb, params, req.body, lookup);
        }
        int status = 200;
        json body = firestore_.handle(req.method, "projects/" + projectId + "/databases/" + databaseId, docSegments,
            verb, params, req.body, status);
        reply(res, status, body);
        return;
    }
    throw notFound("No service is served at " + path + ".");
}

void EmulatorServer::handleDatabases(
    const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& segments, const Params& params)
{
    // segments: v1, projects, {p}, databases[, {db}]
    if (req.method != "GET") throw notFound("Method " + req.method + " is not served at " + req.path + ".");
    checkParams(params, {"showDeleted"});
    const std::string projectId = decodeSegment(segments[2]);
    if (projectId.empty()) throw invalidArgument("The project id must not be empty.");
    // Listing and reading a database's configuration are administrator calls.
    if (authorizeAdmin(req, true)) throw ApiError(403, "PERMISSION_DENIED", kMissingPermission);
    reply(res, 200,
        segments.size() == 4 ? firestore_.listDatabases(projectId)
                             : firestore_.getDatabase(projectId, decodeSegment(segments[4])));
}

void EmulatorServer::handleEmulator(
    const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& segments)
{
    // segments: emulator, v1, ...
    const std::string& method = req.method;
    if (segments.size() == 3 && segments[1] == "v1" && segments[2] == "requests") {
        std::lock_guard lock(logMutex_);
        if (method == "GET") {
            reply(res, 200, json{{"requests", log_}});
            return;
        }
        if (method == "DELETE") {
            log_ = json::array();
            reply(res, 200, json::object());
            return;
        }
    }
    if (segments.size() == 3 && segments[1] == "v1" && segments[2] == "faults") {
        if (method == "DELETE") {
            std::lock_guard lock(faultMutex_);
            faults_.clear();
            reply(res, 200, json::object());
            return;
        }
        if (method == "POST") {
            json body;
            try {
                body = json::parse(req.body);
            } catch (const json::parse_error& e) {
                throw invalidArgument(std::string("Invalid JSON payload received. ") + e.what());
            }
            if (!body.is_object()) throw invalidArgument("A fault is a JSON object.");
            Fault fault;
            for (auto it = body.begin(); it != body.end(); ++it) {
                const std::string& k = it.key();
                const json& v = it.value();
                auto need = [&](bool ok, const char* what) {
                    if (!ok) throw invalidArgument("Fault member \"" + k + "\" must be " + what + ".");
                };
                if (k == "method") {
                    need(v.is_string(), "a text");
                    fault.method = v.get<std::string>();
                } else if (k == "pathRegex") {
                    need(v.is_string(), "a text");
                    fault.pattern = v.get<std::string>();
                    try {
                        fault.regex = std::regex(fault.pattern, std::regex::ECMAScript);
                    } catch (const std::regex_error& e) {
                        throw invalidArgument(
                            "Fault member \"pathRegex\" is not a valid regular expression: " + std::string(e.what()));
                    }
                } else if (k == "count") {
                    need(v.is_number_integer() && v.get<int64_t>() >= 1 && v.get<int64_t>() <= 1000000,
                        "a whole number from 1");
                    fault.remaining = v.get<int>();
                } else if (k == "status") {
                    need(v.is_number_integer() && v.get<int>() >= 100 && v.get<int>() <= 599, "an HTTP status");
                    fault.status = v.get<int>();
                } else if (k == "body") {
                    need(v.is_string(), "a text");
                    fault.body = v.get<std::string>();
                } else if (k == "contentType") {
                    need(v.is_string(), "a text");
                    fault.contentType = v.get<std::string>();
                } else if (k == "delayMs") {
                    need(v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 600000,
                        "a number of milliseconds from 0 to 600000");
                    fault.delayMs = v.get<int>();
                } else if (k == "closeConnection") {
                    need(v.is_boolean(), "true or false");
                    fault.closeConnection = v.get<bool>();
                } else if (k == "afterApply") {
                    need(v.is_boolean(), "true or false");
                    fault.afterApply = v.get<bool>();
                } else {
                    throw invalidArgument("Unknown fault member \"" + k + "\".");
                }
            }
            if (fault.pattern.empty()) throw invalidArgument("A fault needs \"pathRegex\".");
            if (!fault.status && fault.delayMs == 0 && !fault.closeConnection)
                throw invalidArgument("A fault needs \"status\", \"delayMs\" or \"closeConnection\".");
            {
                std::lock_guard lock(faultMutex_);
                faults_.push_back(fault);
            }
            reply(res, 200, body);
            return;
        }
    }
    // The page an out-of-band link opens.
    if (segments.size() == 2 && segments[1] == "action" && method == "GET") {
        std::string code;
        for (const auto& [name, value] :
            parseQuery(req.target.substr(std::min(req.target.size(), req.target.find('?') + 1))))
            if (name == "oobCode") code = value;
        res.status = 200;
        res.set_content(auth_.openOobLink(code) + "\n", "text/plain; charset=UTF-8");
        return;
    }
    // /emulator/v1/projects/{p}/...
    if (segments.size() >= 5 && segments[1] == "v1" && segments[2] == "projects") {
        const std::string project = decodeSegment(segments[3]);
        if (segments.size() == 7 && segments[4] == "databases" && segments[6] == "documents" && method == "DELETE") {
            firestore_.clearDatabase("projects/" + project + "/databases/" + decodeSegment(segments[5]));
            reply(res, 200, json::object());
            return;
        }
        if (segments.size() == 5 && segments[4] == "accounts" && method == "DELETE") {
            auth_.clearAccounts(project);
            reply(res, 200, json::object());
            return;
        }
        if (segments.size() == 5 && segments[4] == "oobCodes" && method == "GET") {
            reply(res, 200, auth_.oobCodes(project));
            return;
        }
        if (segments.size() == 5 && segments[4] == "config") {
            if (method == "PATCH") {
                json body;
                try {
                    body = json::parse(req.body);
                } catch (const json::parse_error& e) {
                    throw invalidArgument(std::string("Invalid JSON payload received. ") + e.what());
                }
                if (!body.is_object() || !body.contains("emailEnumerationProtection")
                    || !body["emailEnumerationProtection"].is_boolean())
                    throw invalidArgument("Expected {\"emailEnumerationProtection\": true|false}.");
                auth_.setEmailEnumerationProtection(project, body["emailEnumerationProtection"].get<bool>());
            }
            if (method == "PATCH" || method == "GET") {
                reply(res, 200, json{{"emailEnumerationProtection", auth_.emailEnumerationProtection(project)}});
                return;
            }
        }
    }
    throw notFound("No emulator endpoint " + method + " " + req.path + ".");
}

} // namespace emulator
