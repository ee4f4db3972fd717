#include "firestore_params.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "api_error.h"

namespace emulator {

namespace {

const std::set<std::string> kSystemParams = {"alt", "key", "prettyPrint", "fields", "$.xgafv", "access_token",
    "quotaUser", "callback", "upload_protocol", "uploadType", "oauth_token"};

} // namespace

void checkParams(const Params& params, const std::set<std::string>& allowed)
{
    for (const auto& [name, value] : params) {
        if (!allowed.count(name) && !kSystemParams.count(name))
            throw invalidArgument("Invalid JSON payload received. Unknown name \"" + name
                + "\": Cannot bind query parameter. Field '" + name + "' could not be found in request message.");
        if (name == "alt" && value != "json")
            throw invalidArgument("Invalid value at 'alt': only \"json\" replies are served.");
    }
}

std::vector<std::string> paramValues(const Params& params, const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& [n, v] : params)
        if (n == name) out.push_back(v);
    return out;
}

std::optional<std::string> paramValue(const Params& params, const std::string& name)
{
    std::optional<std::string> out;
    for (const auto& [n, v] : params)
        if (n == name) out = v;
    return out;
}

bool boolParam(const Params& params, const std::string& name, bool fallback)
{
    const auto v = paramValue(params, name);
    if (!v) return fallback;
    if (*v == "true" || *v == "1") return true;
    if (*v == "false" || *v == "0") return false;
    throw invalidArgument("Invalid value at '" + name + "' (TYPE_BOOL), \"" + *v + "\"");
}

int64_t intParam(const std::string& name, const std::string& v, int64_t min, int64_t max)
{
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || end != v.c_str() + v.size() || errno != 0)
        throw invalidArgument("Invalid value at '" + name + "' (TYPE_INT32), \"" + v + "\"");
    if (n < min || n > max) throw invalidArgument("Invalid value at '" + name + "': " + v + " is out of range.");
    return n;
}

void checkMembers(const json& object, std::initializer_list<const char*> allowed, const std::string& where)
{
    if (!object.is_object())
        throw invalidArgument("Invalid value at '" + where + "': expected a JSON object, got " + preview(object) + ".");
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || it.key() == a;
        if (!ok)
            throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + where
                + "': Cannot find field.");
    }
}

json parseBody(const std::string& body)
{
    if (body.empty()) return json::object();
    try {
        json parsed = json::parse(body);
        if (!parsed.is_object())
            throw invalidArgument("Invalid JSON payload received. Expected an object at the top level.");
        return parsed;
    } catch (const json::parse_error& e) {
        throw invalidArgument(std::string("Invalid JSON payload received. ") + e.what());
    }
}

int64_t nonNegativeInt(const json& j, const std::string& where)
{
    int64_t n;
    if (j.is_number_integer())
        n = j.get<int64_t>();
    else if (j.is_string())
        n = intParam(
            where, j.get<std::string>(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    else if (j.is_object() && j.size() == 1 && j.contains("value"))
        return nonNegativeInt(j["value"], where);
    else
        throw invalidArgument("Invalid value at '" + where + "' (TYPE_INT32), " + preview(j));
    if (n < 0)
        throw invalidArgument("Invalid value at '" + where + "': must not be negative, got " + std::to_string(n) + ".");
    if (n > std::numeric_limits<int32_t>::max())
        throw invalidArgument("Invalid value at '" + where + "' (TYPE_INT32), " + preview(j));
    return n;
}

int64_t parseTimeToMicros(const std::string& text, const std::string& where)
{
    int64_t s;
    int32_t n;
    if (!parseTimestamp(text, s, n))
        throw invalidArgument(
            "Invalid value at '" + where + "' (type.googleapis.com/google.protobuf.Timestamp), \"" + text + "\"");
    return s * 1000000 + n / 1000;
}

Precondition preconditionFromJson(const json& j, const std::string& where)
{
    checkMembers(j, {"exists", "updateTime"}, where);
    if (j.size() > 1)
        throw invalidArgument(
            "Invalid value at '" + where + "': a precondition holds exactly one of exists, updateTime.");
    Precondition p;
    if (j.contains("exists")) {
        if (!j["exists"].is_boolean())
            throw invalidArgument("Invalid value at '" + where + ".exists' (TYPE_BOOL), " + preview(j["exists"]));
        p.exists = j["exists"].get<bool>();
    }
    if (j.contains("updateTime")) {
        if (!j["updateTime"].is_string())
            throw invalidArgument("Invalid value at '" + where + ".updateTime': expected a timestamp text.");
        p.updateTime = parseTimeToMicros(j["updateTime"].get<std::string>(), where + ".updateTime");
    }
    return p;
}

Precondition preconditionFromParams(const Params& params)
{
    Precondition p;
    if (paramValue(params, "currentDocument.exists")) p.exists = boolParam(params, "currentDocument.exists", false);
    if (auto t = paramValue(params, "currentDocument.updateTime"))
        p.updateTime = parseTimeToMicros(*t, "currentDocument.updateTime");
    if (p.exists && p.updateTime) throw invalidArgument("A precondition holds exactly one of exists, updateTime.");
    return p;
}
} // namespace emulator
