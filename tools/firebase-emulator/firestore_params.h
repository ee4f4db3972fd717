#pragma once
// Checks of a Firestore request's parts: query parameters, body members,
// numbers and preconditions. Every refusal is an ApiError (400) naming the
// part at fault.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util.h"

namespace emulator {

using Params = std::vector<std::pair<std::string, std::string>>;

// Refuses a parameter that is neither in `allowed` nor one of the system
// parameters every method takes.
void checkParams(const Params& params, const std::set<std::string>& allowed);
// Every value of a repeated parameter, in order.
std::vector<std::string> paramValues(const Params& params, const std::string& name);
// The last value of a parameter.
std::optional<std::string> paramValue(const Params& params, const std::string& name);
bool boolParam(const Params& params, const std::string& name, bool fallback);
int64_t intParam(const std::string& name, const std::string& v, int64_t min, int64_t max);

// Refuses a member of `object` outside `allowed` (and a non-object).
void checkMembers(const json& object, std::initializer_list<const char*> allowed, const std::string& where);
// A request body: empty is {}, anything but an object is refused.
json parseBody(const std::string& body);
// An int32 given as a number, a decimal text or {"value": n}; never negative.
int64_t nonNegativeInt(const json& j, const std::string& where);
// An RFC 3339 text as microseconds since the epoch.
int64_t parseTimeToMicros(const std::string& text, const std::string& where);

struct Precondition {
    std::optional<bool> exists;
    std::optional<int64_t> updateTime; // micros
};

Precondition preconditionFromJson(const json& j, const std::string& where);
Precondition preconditionFromParams(const Params& params);

} // namespace emulator
