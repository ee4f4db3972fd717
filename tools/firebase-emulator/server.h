#pragma once
// The HTTP front of the emulator: routing to the three services,
// authorisation, the request log, fault injection and the emulator-only
// endpoints.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "auth.h"
#include "firestore.h"
#include "tokens.h"
#include "util.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace emulator {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::vector<std::string> projects;
    std::string seedPath;
    std::vector<std::string> trustKeys;
    std::optional<std::string> apiKey;
    int64_t tokenLifetime = 3600;
    // When set, end-user ID tokens reach only Firestore documents whose field
    // of this name holds their uid (owner_rule.h).
    std::string ownerField;
};

// Largest request body served (bigger ones are refused).
constexpr size_t kMaxBodyBytes = 10 * 1024 * 1024;
// The request log keeps the latest requests only.
constexpr size_t kMaxLoggedRequests = 10000;

class EmulatorServer {
public:
    // Loads keys and seed; throws std::runtime_error naming the problem.
    explicit EmulatorServer(Options options);
    ~EmulatorServer();

    // Binds the listening socket; gives the port, or -1 on failure.
    int bind();
    // Serves until stop() (blocking).
    bool run();
    void stop();
    std::string baseUrl() const;

    Firestore& firestore() { return firestore_; }
    Auth& auth() { return auth_; }

private:
    struct Fault {
        std::optional<std::string> method;
        std::string pattern;
        std::regex regex;
        int remaining = 1;
        std::optional<int> status;
        std::string body;
        std::string contentType = "application/json";
        int delayMs = 0;
        bool closeConnection = false;
        // The request is carried out first; only its answer is replaced.
        bool afterApply = false;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    void dispatch(
        const httplib::Request& req, httplib::Response& res, const std::string& path, const std::string& query);
    void handleEmulator(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& segments);
    // GET /v1/projects/{p}/databases and /v1/projects/{p}/databases/{db}.
    void handleDatabases(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& segments,
        const Params& params);
    void loadSeed(const std::string& path);
    // Throws unless the caller may use the service; gives the uid of an
    // end user (none for an administrator).
    std::optional<std::string> authorizeAdmin(const httplib::Request& req, bool firestore);
    std::string checkApiKey(const httplib::Request& req, const Params& params);
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
    std::string defaultProject() const;

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    Firestore firestore_;
    Auth auth_;
    TokenService tokens_;

    std::mutex logMutex_;
    json log_ = json::array();
    // Requests (other than /emulator/ ones) being answered right now.
    std::atomic<int> inFlight_{0};
    std::mutex faultMutex_;
    std::vector<Fault> faults_;
    std::vector<std::string> seedProjects_;
};

} // namespace emulator
