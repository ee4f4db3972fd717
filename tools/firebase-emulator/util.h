#pragma once
// Small helpers: clock, RFC 3339 times, base64, UTF-8, percent-decoding, random ids.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace emulator {

using json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD).
std::string dumpJson(const json& value);
// A short form of a value for error messages: scalars as JSON (cut at 200
// characters), lists and objects by kind only.
std::string preview(const json& value);

// Microseconds since the epoch.
int64_t nowMicros();
// RFC 3339 UTC text. `fixedMicros`: always six fraction digits (server
// times); otherwise 0, 3, 6 or 9 digits as needed.
std::string formatTimestamp(int64_t seconds, int32_t nanos, bool fixedMicros);
std::string formatMicros(int64_t micros); // six fraction digits
// Parses RFC 3339 (Z or offset, up to 9 fraction digits). Years 1 to 9999.
bool parseTimestamp(std::string_view text, int64_t& seconds, int32_t& nanos);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text); // standard alphabet, padding optional
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

bool isValidUtf8(std::string_view text);
// Decodes %XX; `plusIsSpace` for query components. Fails on a bad escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

std::string randomAlnum(size_t length);
std::string randomHex(size_t bytes);

// Parses a query string into repeated name/value pairs (decoded).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);
// Same for an application/x-www-form-urlencoded body.
inline std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body)
{
    return parseQuery(body);
}

std::string toLower(std::string text);
std::vector<std::string> splitString(std::string_view text, char separator);

} // namespace emulator
