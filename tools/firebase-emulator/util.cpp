/*
 * Converts between the text forms used on the wire and plain values: JSON text, timestamps,
 * base64, percent-encoding, query strings and random identifiers. The functions keep no changing
 * state between calls. The timestamp functions go through a day count since 1970, with division
 * that rounds down so that earlier dates work; both base64 variants share one encoder and one
 * decoder. Malformed input is reported as nullopt or false, except that parseQuery keeps the raw
 * text, and a failing random generator throws.
 */
#include "util.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace emulator {

std::string dumpJson(const json& value)
{
    // Invalid UTF-8 inside a string is replaced by U+FFFD; the default handler would throw while a
    // response or message is being built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives a short description of a value for error messages. Strings come out with their JSON
// quotes, and text beyond 200 bytes is cut before "..." is added.
std::string preview(const json& value)
{
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    std::string text = dumpJson(value);
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text;
}

// Wall-clock time, so it can step backwards when the system clock is set; two readings are not a
// reliable measure of elapsed time.
int64_t nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the last months of the previous year, which puts the leap day
    // at the very end of a year. 1970-01-01 thus becomes month 10 (counted from March as 0) of
    // 1969.
    y -= m <= 2;
    // Rounds down for negative years as well: year -1 gives era -1, not 0, which keeps yoe within
    // 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March have 153 days, and the integer formula spreads them as 31, 30, 31,
    // 30, 31. March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080;
    // the sum less 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, working from the same years that start in March, with the results
// written to y, m and d.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. Without the corrections the last day of an
    // era, 146096, would give year 400; with them it is 145999 / 365 = 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the month counted from March back into a calendar month. For day 0, doy is 306 and mp
    // is 10, so m is 1, d is 1, and the next line moves 1969 on to 1970.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Rounds towards minus infinity where C++ division rounds towards zero, so the remainder is not
// negative for a positive b. floorDiv(-1, 86400) is -1, leaving 86399 seconds: 23:59:59 on
// 1969-12-31.
int64_t floorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

// Expects nanos within 0 to 999999999, also for times before 1970, where they still count forward
// from the second. Without fixedMicros the fraction takes the shortest of 0, 3, 6 or 9 digits that
// loses nothing.
std::string formatTimestamp(int64_t seconds, int32_t nanos, bool fixedMicros)
{
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
        static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    std::string out = buf;
    if (fixedMicros) {
        // Digits below a microsecond are cut off, not rounded: 1999 nanos print as ".000001".
        std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
        out += buf;
    } else if (nanos != 0) {
        // 120000000 prints as ".120", 1500000 as ".001500" and 1 as ".000000001".
        if (nanos % 1000000 == 0)
            std::snprintf(buf, sizeof buf, ".%03d", nanos / 1000000);
        else if (nanos % 1000 == 0)
            std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
        else
            std::snprintf(buf, sizeof buf, ".%09d", nanos);
        out += buf;
    }
    return out + "Z";
}

std::string formatMicros(int64_t micros)
{
    // Rounding down keeps the fraction positive: -1 micros becomes second -1 plus 999999 micros,
    // printed as 1969-12-31T23:59:59.999999Z.
    const int64_t seconds = floorDiv(micros, 1000000);
    return formatTimestamp(seconds, static_cast<int32_t>((micros - seconds * 1000000) * 1000), true);
}

// Accepts a full date and time with an optional fraction and a required zone, and gives UTC
// seconds plus nanos. The outputs may already be written when it returns false, so use them only
// after true.
bool parseTimestamp(std::string_view t, int64_t& seconds, int32_t& nanos)
{
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > t.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length test has to come before the direct indexing of t. 20 is the shortest legal text:
    // 19 characters of date and time plus "Z".
    if (!digits(0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' || !digits(8, 2, day)
        || (t[10] != 'T' && t[10] != 't') || !digits(11, 2, hour) || t[13] != ':' || !digits(14, 2, minute)
        || t[16] != ':' || !digits(17, 2, second))
        return false;
    // A seconds value of 60 is refused, so leap seconds cannot be expressed.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    size_t pos = 19;
    nanos = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        size_t count = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            if (count == 9) return false;
            nanos = nanos * 10 + (t[pos] - '0');
            ++pos;
            ++count;
        }
        if (count == 0) return false;
        // Scales the digits read to nanoseconds: ".5" is read as 5 and multiplied by ten eight
        // times, giving 500000000.
        for (size_t i = count; i < 9; ++i) nanos *= 10;
    }
    int offsetMinutes = 0;
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(pos + 4, 2, om) || oh > 23
            || om > 59)
            return false;
        // pos still points at the sign here; the six characters skipped next are the sign, two
        // digits, the colon and two digits.
        offsetMinutes = (oh * 60 + om) * (t[pos] == '+' ? 1 : -1);
        pos += 6;
    } else {
        return false;
    }
    if (pos != t.size()) return false;
    // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z. The range is checked
    // after that, because an offset can push a valid local date out of it, as with
    // 0001-01-01T00:00:00+01:00.
    seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600
        + minute * 60 + second - offsetMinutes * 60;
    // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59.999999999Z
    return seconds >= -62135596800LL && seconds <= 253402300799LL;
}

namespace {
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* kB64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: bytes from 0x80 up would otherwise be
        // sign-extended and spoil the upper bits.
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte makes two characters and two leftover bytes make three, with zero bits
    // filling the last one. "A" (0x41) gives "QQ==" with padding and "QQ" without.
    if (i + 1 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view in, const char* alphabet)
{
    int8_t table[256];
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i) table[uint8_t(alphabet[i])] = static_cast<int8_t>(i);
    size_t len = in.size();
    while (len > 0 && in[len - 1] == '=') --len;
    // Padding is optional for both alphabets, but when present it has to complete a group of four.
    // A single leftover character holds just 6 bits, less than a byte. So "QQ" and "QQ==" pass,
    // while "QQ=" and "Q" are refused.
    if (in.size() - len > 2 || (in.size() != len && in.size() % 4 != 0) || len % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(len * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        const int8_t v = table[uint8_t(in[i])];
        if (v < 0) return std::nullopt;
        // Old bits run off the top of the unsigned buffer, which is harmless because no more than
        // 12 of the lowest bits are still wanted. Bits left after the last character are dropped.
        buffer = (buffer << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}
} // namespace

std::string base64Encode(std::string_view bytes)
{
    return encode(bytes, kB64, true);
}
std::optional<std::string> base64Decode(std::string_view text)
{
    return decode(text, kB64);
}
std::string base64UrlEncode(std::string_view bytes)
{
    return encode(bytes, kB64Url, false);
}
std::optional<std::string> base64UrlDecode(std::string_view text)
{
    return decode(text, kB64Url);
}

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xbf) and by lead bytes from 0xf8 up.
            return false;
        }
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const uint8_t cc = uint8_t(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Refuses code points written with more bytes than they need, values above U+10FFFF and
        // UTF-16 surrogates. The pair C0 80, for instance, has the right bit pattern but decodes
        // to 0, which belongs in one byte.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// Decodes in a single pass, so "%252F" becomes "%2F" and not "/". The result may hold arbitrary
// bytes, including NUL; it is not checked for UTF-8. A "%" without two hex digits after it gives
// nullopt.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string randomAlnum(size_t length)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    // Bytes of 248 and above are thrown away, so one batch may not suffice and the loop draws
    // again until the length is reached.
    while (out.size() < length) {
        unsigned char buf[64];
        if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random generator failed");
        for (unsigned char b : buf) {
            if (b < 248 && out.size() < length) // 248 = 4 * 62: no bias
                out += chars[b % 62];
        }
    }
    return out;
}

// The argument counts random bytes, so the text is twice as long: 16 bytes give 32 characters.
std::string randomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("random generator failed");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Keeps the pairs in order, repeated names included. "a=1&&b" gives (a, 1) and (b, empty), since
// empty parts are skipped and a name without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            const auto name = percentDecode(part.substr(0, eq), true);
            const auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                            : percentDecode(part.substr(eq + 1), true);
            // A name or value with a broken escape is kept as it was sent instead of failing the
            // whole query: "x=50%" gives "50%".
            out.emplace_back(name.value_or(std::string(part.substr(0, eq))),
                value.value_or(eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1))));
        }
        start = end + 1;
    }
    return out;
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string toLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Keeps empty pieces, so the result has one entry more than there are separators: empty text gives
// one empty string and "a..b" gives three pieces. TokenService::exchange relies on this when it
// counts the parts of a JWT.
std::vector<std::string> splitString(std::string_view text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace emulator
