/*
 * Checks Firestore values in their JSON form, rewrites them to one canonical shape, and then
 * orders, measures and edits them. Input goes through normalizeValue and normalizeFields, which
 * call each other for nested maps and throw on the first fault. The comparing and sizing code
 * afterwards reads that shape without checking it again, so values must be normalised before they
 * reach it. Field paths are parsed into plain segments once, and findField, setField and
 * removeField walk those segments through the mapValue and fields wrappers. No state is shared
 * between calls, apart from constant empty lists and maps that stand in for absent ones.
 */
#include "values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "api_error.h"

namespace emulator {

namespace {

// The length test keeps the leading and trailing underscores from overlapping: "___" is allowed,
// while "____" and "__a__" are reserved.
bool isReservedName(const std::string& name)
{
    return name.size() >= 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0;
}

// Consulted when a value has several keys, to tell an unknown key from a conflict of known ones. A
// new kind needs an entry here, a branch in normalizeValue and a case in valueType.
const char* kValueKinds[] = {"nullValue", "booleanValue", "integerValue", "doubleValue", "timestampValue",
    "stringValue", "bytesValue", "referenceValue", "geoPointValue", "arrayValue", "mapValue"};

// Accepts an optional sign and decimal digits with nothing around them, and leaves `out` untouched
// on failure. Unlike std::stoll it reports failure by its result and refuses leading blanks and
// trailing text.
bool parseInt64(const std::string& text, int64_t& out)
{
    // A sign and 19 digits make 20 characters, the longest form an int64 needs. Longer text is
    // refused even when the excess is leading zeros.
    if (text.empty() || text.size() > 20) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    unsigned __int128 acc = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        acc = acc * 10 + unsigned(text[i] - '0');
        // Checking after each digit keeps the accumulator far from overflow. The bound is 2^63,
        // one above the int64 maximum, so that "-9223372036854775808" still passes; the test after
        // the loop refuses the same digits without a minus.
        if (acc > (unsigned __int128)(std::numeric_limits<int64_t>::max()) + 1) return false;
    }
    if (!negative && acc > (unsigned __int128)std::numeric_limits<int64_t>::max()) return false;
    // Negation happens in 128 bits because 2^63 itself does not fit in an int64.
    out = negative ? static_cast<int64_t>(-static_cast<__int128>(acc)) : static_cast<int64_t>(acc);
    return true;
}

// Expects the decimal text normalizeValue writes; std::stoll would throw on text without a number
// or out of range.
int64_t integerOf(const json& v)
{
    return std::stoll(v.get_ref<const std::string&>());
}

// Expects a normalised double: its string form is "NaN", "Infinity" or "-Infinity", so whatever is
// not one of the first two is taken as negative infinity.
double doubleOf(const json& d)
{
    if (d.is_string()) {
        const auto& s = d.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        return s == "Infinity" ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
    return d.get<double>();
}

// Compares an integer with a double exactly.
int compareIntDouble(int64_t i, double d)
{
    if (std::isnan(d)) return 1; // NaN sorts below every number
    // Both range tests must come before the cast below, since converting a double outside the
    // int64 range is undefined. They also settle the infinities.
    if (d >= 9223372036854775808.0) return -1;
    if (d < -9223372036854775808.0) return 1;
    const double t = std::trunc(d);
    const int64_t ti = static_cast<int64_t>(t);
    if (i < ti) return -1;
    if (i > ti) return 1;
    // The whole parts are equal here, so the fraction decides. 3 against 3.5 leaves 0.5 and gives
    // -1; -3 against -3.5 leaves -0.5 and gives 1.
    const double frac = d - t;
    return frac > 0 ? -1 : frac < 0 ? 1 : 0;
}

// NaN needs its own tests because < and > are both false for it, which would make it equal to
// everything and break sorting.
int compareDoubles(double a, double b)
{
    if (std::isnan(a)) return std::isnan(b) ? 0 : -1;
    if (std::isnan(b)) return 1;
    return a < b ? -1 : a > b ? 1 : 0; // 0.0 == -0.0
}

// Byte order of UTF-8 text is also code point order, so strings and names need no decoding before
// they are compared.
int compareBytes(std::string_view a, std::string_view b)
{
    const int c = a.compare(b); // char_traits<char> compares as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Ignores the parse result, so the outputs are meaningful only for text that normalizeValue has
// accepted.
void timestampOf(const json& v, int64_t& s, int32_t& n)
{
    parseTimestamp(v.get_ref<const std::string&>(), s, n);
}

} // namespace

json normalizeValue(const json& value, const std::string& where, bool insideArray, int depth)
{
    // Depth counts from 0 for a top-level field, so depths 0 to 19 pass and 20 is refused. The
    // test runs before any descent, which also bounds the recursion. The path is cut because it
    // grows with each level.
    if (depth >= kMaxValueDepth)
        throw invalidArgument("Invalid value at '" + where.substr(0, 200)
            + "...': values in maps and arrays nest more than " + std::to_string(kMaxValueDepth) + " levels deep.");
    if (!value.is_object()) throw invalidArgument("Invalid value at '" + where + "': a Value must be a JSON object.");
    if (value.size() != 1) {
        if (value.empty())
            throw invalidArgument("Invalid value at '" + where + "': a Value must hold exactly one kind, none given.");
        // An unknown key is reported ahead of the count: {"stringValue": "a", "foo": 1} complains
        // about foo, while two known kinds get the oneof message.
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool known = false;
            for (const char* k : kValueKinds) known = known || it.key() == k;
            if (!known)
                throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + where
                    + "': Cannot find field.");
        }
        throw invalidArgument("Invalid value at '" + where + "': a Value must hold exactly one kind (oneof), but "
            + std::to_string(value.size()) + " were given.");
    }
    const std::string& kind = value.begin().key();
    const json& v = value.begin().value();
    const std::string at = where + "." + kind;
    auto bad = [&](const std::string& why) { return invalidArgument("Invalid value at '" + at + "': " + why); };
    if (kind == "nullValue") {
        // Three spellings of null are accepted: JSON null, the enum name and the enum number 0.
        // They all become JSON null.
        if (!v.is_null() && !(v.is_string() && v.get_ref<const std::string&>() == "NULL_VALUE")
            && !(v.is_number_integer() && v.get<int64_t>() == 0))
            throw bad("expected null or \"NULL_VALUE\".");
        return json{{"nullValue", nullptr}};
    }
    if (kind == "booleanValue") {
        if (!v.is_boolean()) throw bad("expected a boolean.");
        return value;
    }
    if (kind == "integerValue") {
        int64_t n = 0;
        if (v.is_number_integer()) {
            // Unsigned values above the int64 maximum must be caught before the signed read below,
            // which would wrap them to negative numbers.
            if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                throw bad("integer out of the 64-bit range.");
            n = v.get<int64_t>();
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            // A float passes if it is whole and within 2^53, up to which doubles hold each integer
            // exactly. So 3.0 becomes "3", while 3.5 is refused, as is 1e17, which must be sent as
            // text.
            if (std::trunc(d) != d || std::fabs(d) > 9.007199254740992e15)
                throw bad("expected an integer, got " + preview(v) + ".");
            n = static_cast<int64_t>(d);
        } else if (!v.is_string() || !parseInt64(v.get_ref<const std::string&>(), n)) {
            throw bad("expected a 64-bit integer as decimal text, got " + preview(v) + ".");
        }
        // Text is stored whatever form came in, and re-printing drops a plus sign and leading
        // zeros: "+007" becomes "7".
        return json{{"integerValue", std::to_string(n)}};
    }
    if (kind == "doubleValue") {
        // Reading as double turns integer JSON into a float, so 1 is stored as 1.0.
        if (v.is_number()) return json{{"doubleValue", v.get<double>()}};
        if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            if (s == "NaN" || s == "Infinity" || s == "-Infinity") return value;
            char* end = nullptr;
            const double d = std::strtod(s.c_str(), &end);
            // The end pointer must reach the end of the text, so "1.5x" fails, and the finite test
            // turns away overflow such as "1e999" and other spellings of infinity or NaN that
            // strtod understands.
            if (!s.empty() && end == s.c_str() + s.size() && std::isfinite(d)) return json{{"doubleValue", d}};
        }
        throw bad("expected a number or \"NaN\", \"Infinity\", \"-Infinity\", got " + preview(v) + ".");
    }
    if (kind == "timestampValue") {
        int64_t s;
        int32_t n;
        if (!v.is_string() || !parseTimestamp(v.get_ref<const std::string&>(), s, n))
            throw bad("expected an RFC 3339 timestamp between 0001-01-01 and 9999-12-31, got " + preview(v) + ".");
        // Integer division cuts the nanoseconds down to whole microseconds without rounding:
        // 123456789 becomes 123456000.
        return json{{"timestampValue", formatTimestamp(s, n / 1000 * 1000, false)}};
    }
    if (kind == "stringValue") {
        if (!v.is_string()) throw bad("expected a string.");
        return value;
    }
    if (kind == "bytesValue") {
        if (!v.is_string()) throw bad("expected base64 text.");
        // The standard alphabet is tried first and the URL-safe one second. Re-encoding gives both
        // the same stored text.
        auto decoded = base64Decode(v.get_ref<const std::string&>());
        if (!decoded) decoded = base64UrlDecode(v.get_ref<const std::string&>());
        if (!decoded) throw bad("expected base64 text, got " + preview(v) + ".");
        return json{{"bytesValue", base64Encode(*decoded)}};
    }
    if (kind == "referenceValue") {
        if (!v.is_string()) throw bad("expected a document name.");
        const auto parts = splitString(v.get_ref<const std::string&>(), '/');
        // Five fixed parts are followed by collection and document pairs.
        // projects/p/databases/d/documents/c/x has 7 parts, leaving 2, and passes; dropping x
        // leaves 1, which names a collection and is refused.
        bool ok = parts.size() >= 7 && parts[0] == "projects" && parts[2] == "databases" && parts[4] == "documents"
            && (parts.size() - 5) % 2 == 0;
        // Doubled, leading or trailing slashes show up as empty parts, which the count alone would
        // not catch.
        for (const auto& p : parts) ok = ok && !p.empty();
        if (!ok)
            throw bad("a reference must be a full document name projects/{project}/databases/{database}/documents/"
                      "{collection}/{document}..., got "
                + preview(v) + ".");
        return value;
    }
    if (kind == "geoPointValue") {
        if (!v.is_object()) throw bad("expected an object with latitude and longitude.");
        double lat = 0, lng = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() != "latitude" && it.key() != "longitude")
                throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + at
                    + "': Cannot find field.");
            if (!it.value().is_number()) throw bad(it.key() + " must be a number.");
            (it.key() == "latitude" ? lat : lng) = it.value().get<double>();
        }
        // Written as negated "inside" tests so that NaN, for which each comparison is false, is
        // refused too.
        if (!(lat >= -90 && lat <= 90) || !(lng >= -180 && lng <= 180))
            throw bad("latitude must be within [-90, 90] and longitude within [-180, 180].");
        json out = json::object();
        // A zero coordinate, negative zero included, is dropped; compareValues reads a missing one
        // as 0.0. Latitude 0 with longitude 5 keeps longitude alone.
        if (lat != 0) out["latitude"] = lat;
        if (lng != 0) out["longitude"] = lng;
        return json{{"geoPointValue", out}};
    }
    if (kind == "arrayValue") {
        // Only direct nesting is refused. A map between two arrays is fine, because
        // normalizeFields passes false for its members.
        if (insideArray) throw bad("an array cannot directly contain another array.");
        if (!v.is_object()) throw bad("expected an object {\"values\": [...]}.");
        json values = json::array();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() != "values")
                throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + at
                    + "': Cannot find field.");
            // A null list counts as an empty one, and both end up as an arrayValue with no
            // "values" key.
            if (!it.value().is_array() && !it.value().is_null()) throw bad("values must be a list.");
            size_t i = 0;
            if (it.value().is_array())
                for (const auto& element : it.value())
                    values.push_back(
                        normalizeValue(element, at + ".values[" + std::to_string(i++) + "]", true, depth + 1));
        }
        return values.empty() ? json{{"arrayValue", json::object()}}
                              : json{{"arrayValue", json{{"values", std::move(values)}}}};
    }
    if (kind == "mapValue") {
        if (!v.is_object()) throw bad("expected an object {\"fields\": {...}}.");
        json fields = json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() != "fields")
                throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + at
                    + "': Cannot find field.");
            // The depth rises here and normalizeFields hands it on unchanged, so a map costs one
            // level, the same as an array.
            if (!it.value().is_null()) fields = normalizeFields(it.value(), at + ".fields", depth + 1);
        }
        return fields.empty() ? json{{"mapValue", json::object()}}
                              : json{{"mapValue", json{{"fields", std::move(fields)}}}};
    }
    // Reached with a single key that matched no branch above.
    throw invalidArgument(
        "Invalid JSON payload received. Unknown name \"" + kind + "\" at '" + where + "': Cannot find field.");
}

// Builds a new map in input order and stops at the first bad field. `depth` is the depth of the
// members themselves, not of the map that holds them.
json normalizeFields(const json& fields, const std::string& where, int depth)
{
    if (!fields.is_object())
        throw invalidArgument("Invalid value at '" + where + "': expected a map of field names to values.");
    json out = json::object();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string& name = it.key();
        if (isReservedName(name))
            throw invalidArgument(
                "Field name \"" + name + "\" at '" + where + "' is reserved: names matching __.*__ are reserved.");
        // The limit is in bytes, so names with multi-byte characters reach it with fewer
        // characters.
        if (name.size() > 1500) throw invalidArgument("Field name at '" + where + "' is longer than 1500 bytes.");
        out[name] = normalizeValue(it.value(), where + "[\"" + name + "\"]", false, depth);
    }
    return out;
}

// Tells kinds apart by first letter, with the second one separating "booleanValue" from
// "bytesValue". The value must have a key, and an unrecognised one falls through to Map, so this
// is no substitute for validation.
ValueType valueType(const json& value)
{
    const std::string& kind = value.begin().key();
    switch (kind[0]) {
    case 'n':
        return ValueType::Null;
    case 'b':
        return kind[1] == 'o' ? ValueType::Boolean : ValueType::Bytes;
    case 'i':
    case 'd':
        return ValueType::Number;
    case 't':
        return ValueType::Timestamp;
    case 's':
        return ValueType::String;
    case 'r':
        return ValueType::Reference;
    case 'g':
        return ValueType::GeoPoint;
    case 'a':
        return ValueType::Array;
    default:
        return ValueType::Map;
    }
}

// Checks for the string form alone, since NaN has no JSON number.
bool isNaNValue(const json& value)
{
    auto it = value.find("doubleValue");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "NaN";
}

bool isNullValue(const json& value)
{
    return value.contains("nullValue");
}

// Comparing whole strings would be wrong because '-' sorts before '/': "a/b" must come before
// "a-b", as segment "a" is a prefix of "a-b", but plain byte order puts "a-b" first.
int compareNames(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (true) {
        const size_t ei = a.find('/', i), ej = b.find('/', j);
        const std::string_view sa = std::string_view(a).substr(i, ei == std::string::npos ? std::string::npos : ei - i);
        const std::string_view sb = std::string_view(b).substr(j, ej == std::string::npos ? std::string::npos : ej - j);
        const int c = compareBytes(sa, sb);
        if (c != 0) return c;
        // At least one name has run out here with all segments equal so far. The two positions
        // match only if both ran out; otherwise the shorter name, the parent, sorts first.
        if (ei == std::string::npos || ej == std::string::npos) return ei == ej ? 0 : ei == std::string::npos ? -1 : 1;
        i = ei + 1;
        j = ej + 1;
    }
}

int compareValues(const json& a, const json& b)
{
    const ValueType ta = valueType(a), tb = valueType(b);
    // The order across types is the declaration order of ValueType, so moving an enumerator
    // changes the sort results.
    if (ta != tb) return ta < tb ? -1 : 1;
    const json& va = a.begin().value();
    const json& vb = b.begin().value();
    switch (ta) {
    case ValueType::Null:
        return 0;
    case ValueType::Boolean:
        return va.get<bool>() == vb.get<bool>() ? 0 : va.get<bool>() ? 1 : -1;
    case ValueType::Number: {
        // Both number kinds share one type, and the first letter of the key tells them apart.
        // Mixed pairs go through compareIntDouble, with the sign flipped when the integer is on
        // the right.
        const bool ia = a.begin().key()[0] == 'i', ib = b.begin().key()[0] == 'i';
        if (ia && ib) {
            const int64_t x = integerOf(va), y = integerOf(vb);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (ia) return compareIntDouble(integerOf(va), doubleOf(vb));
        if (ib) return -compareIntDouble(integerOf(vb), doubleOf(va));
        return compareDoubles(doubleOf(va), doubleOf(vb));
    }
    // Times are parsed because their text has a varying number of fraction digits: as text, "00Z"
    // would sort after "00.5Z", since '.' is below 'Z'.
    case ValueType::Timestamp: {
        int64_t s1, s2;
        int32_t n1, n2;
        timestampOf(va, s1, n1);
        timestampOf(vb, s2, n2);
        if (s1 != s2) return s1 < s2 ? -1 : 1;
        return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
    }
    case ValueType::String:
        return compareBytes(va.get_ref<const std::string&>(), vb.get_ref<const std::string&>());
    case ValueType::Bytes:
        // Decoding is needed because the base64 alphabet is not in byte order: '+' and '/' stand
        // for the highest values, yet sort below 'A'.
        return compareBytes(base64Decode(va.get_ref<const std::string&>()).value_or(""),
            base64Decode(vb.get_ref<const std::string&>()).value_or(""));
    case ValueType::Reference:
        return compareNames(va.get_ref<const std::string&>(), vb.get_ref<const std::string&>());
    case ValueType::GeoPoint: {
        const double la = va.value("latitude", 0.0), lb = vb.value("latitude", 0.0);
        if (la != lb) return la < lb ? -1 : 1;
        const double oa = va.value("longitude", 0.0), ob = vb.value("longitude", 0.0);
        return oa < ob ? -1 : oa > ob ? 1 : 0;
    }
    case ValueType::Array: {
        static const json empty = json::array();
        auto ita = va.find("values"), itb = vb.find("values");
        const json& xa = ita == va.end() ? empty : *ita;
        const json& xb = itb == vb.end() ? empty : *itb;
        // The first differing element decides, and length counts only when one list is a prefix of
        // the other: [2] sorts after [1, 5], and [1] before [1, 0].
        for (size_t i = 0; i < xa.size() && i < xb.size(); ++i)
            if (int c = compareValues(xa[i], xb[i])) return c;
        return xa.size() < xb.size() ? -1 : xa.size() > xb.size() ? 1 : 0;
    }
    case ValueType::Map: {
        static const json empty = json::object();
        auto ita = va.find("fields"), itb = vb.find("fields");
        const json& fa = ita == va.end() ? empty : *ita;
        const json& fb = itb == vb.end() ? empty : *itb;
        // Keys are sorted through pointers into the operands, which avoids copying them, so two
        // maps with the same fields in different insertion order compare equal.
        std::vector<const std::string*> ka, kb;
        for (auto it = fa.begin(); it != fa.end(); ++it) ka.push_back(&it.key());
        for (auto it = fb.begin(); it != fb.end(); ++it) kb.push_back(&it.key());
        auto byBytes = [](const std::string* x, const std::string* y) { return compareBytes(*x, *y) < 0; };
        std::sort(ka.begin(), ka.end(), byBytes);
        std::sort(kb.begin(), kb.end(), byBytes);
        for (size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
            // At each position the key is compared before the value. {a: 1, b: 9} sorts before {a:
            // 1, c: 0} because b precedes c, while {a: 2} sorts after {a: 1, b: 0} on the value of
            // a.
            if (int c = compareBytes(*ka[i], *kb[i])) return c;
            if (int c = compareValues(fa.at(*ka[i]), fb.at(*kb[i]))) return c;
        }
        return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
    }
    }
    return 0;
}

// Splits on dots outside back quotes and removes quoting, so a.`b.c` gives the two segments "a"
// and "b.c". `i` is below the text length at the top of each round, which makes the first read of
// text[i] valid.
FieldPath parseFieldPath(const std::string& text)
{
    auto bad = [&](const std::string& why) { return invalidArgument("Invalid field path \"" + text + "\": " + why); };
    if (text.empty()) throw bad("the path is empty.");
    FieldPath out;
    size_t i = 0;
    while (true) {
        std::string segment;
        if (text[i] == '`') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i];
                if (c == '\\') {
                    if (i + 1 >= text.size()) throw bad("it ends inside an escape.");
                    // A backslash makes the next character literal whatever it is, which is how a
                    // back quote or a backslash gets into a segment.
                    segment += text[i + 1];
                    i += 2;
                } else if (c == '`') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    segment += c;
                    ++i;
                }
            }
            if (!closed) throw bad("a back-quoted segment is not closed.");
            if (segment.empty()) throw bad("a segment is empty.");
        } else {
            while (i < text.size() && text[i] != '.') {
                const char c = text[i];
                const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
                const bool digit = c >= '0' && c <= '9';
                if (!letter && !(digit && !segment.empty()))
                    throw bad("a segment that is not [A-Za-z_][A-Za-z0-9_]* must be quoted with back quotes.");
                segment += c;
                ++i;
            }
            if (segment.empty()) throw bad("a segment is empty.");
        }
        if (!isValidUtf8(segment)) throw bad("a segment is not valid UTF-8.");
        out.push_back(std::move(segment));
        if (i == text.size()) break;
        // An unquoted segment stops at a dot or at the end, so only text right after a closing
        // back quote, as in `a`b, can fail here.
        if (text[i] != '.') throw bad("expected '.' after a back-quoted segment.");
        ++i;
        // Without this test a trailing dot would send the loop round again with `i` at the end of
        // the text.
        if (i == text.size()) throw bad("it ends with '.'.");
    }
    return out;
}

// Inverse of parseFieldPath for non-empty segments: {"a", "b.c"} becomes a.`b.c`, and "1x" is
// quoted for its leading digit. Each segment writes at least two quotes or one character, so a
// non-empty `out` reliably means a separator is due.
std::string formatFieldPath(const FieldPath& path)
{
    std::string out;
    for (const auto& segment : path) {
        if (!out.empty()) out += '.';
        bool simple = !segment.empty() && !(segment[0] >= '0' && segment[0] <= '9');
        for (char c : segment)
            simple = simple && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        if (simple) {
            out += segment;
        } else {
            out += '`';
            for (char c : segment) {
                if (c == '`' || c == '\\') out += '\\';
                out += c;
            }
            out += '`';
        }
    }
    return out;
}

// Compares the parsed segment, so the back-quoted spelling of the name matches as well.
bool isNamePath(const FieldPath& path)
{
    return path.size() == 1 && path[0] == "__name__";
}

// Each step but the last must land on a map that has fields; for a.b it goes through a, mapValue,
// fields and b. Array elements cannot be reached, and an empty path gives nullptr. The result
// points into `fields`, where adding or erasing keys can move the members, so don't keep it across
// an edit.
const json* findField(const json& fields, const FieldPath& path)
{
    const json* current = &fields;
    for (size_t i = 0; i < path.size(); ++i) {
        auto it = current->find(path[i]);
        if (it == current->end()) return nullptr;
        if (i + 1 == path.size()) return &*it;
        auto map = it->find("mapValue");
        if (map == it->end()) return nullptr;
        auto inner = map->find("fields");
        if (inner == map->end()) return nullptr;
        current = &*inner;
    }
    return nullptr;
}

// The path must have at least one segment. Neither the value nor the resulting depth is checked
// here.
void setField(json& fields, const FieldPath& path, const json& value)
{
    json* current = &fields;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        json& entry = (*current)[path[i]];
        // Anything on the way that is not a map is replaced by an empty one: setting a.b when a
        // holds an integer discards the integer. Existing maps keep their other fields.
        if (!entry.is_object() || !entry.contains("mapValue")) entry = json{{"mapValue", json::object()}};
        json& map = entry["mapValue"];
        if (!map.contains("fields")) map["fields"] = json::object();
        current = &map["fields"];
    }
    (*current)[path.back()] = value;
}

// Stops quietly when a step is missing or not a map, and creates nothing. A parent that loses its
// last field stays behind as an empty map. The path must not be empty.
void removeField(json& fields, const FieldPath& path)
{
    json* current = &fields;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        auto it = current->find(path[i]);
        if (it == current->end() || !it->contains("mapValue") || !(*it)["mapValue"].contains("fields")) return;
        current = &(*it)["mapValue"]["fields"];
    }
    current->erase(path.back());
}

namespace {
// Adds up sizes recursively for a normalised value. Text counts its bytes plus 1, bytes count at
// their decoded length, and containers add nothing for themselves: a map with field "ab" holding
// "xyz" is 2 + 1 + 4 = 7.
size_t valueSize(const json& value)
{
    const std::string& kind = value.begin().key();
    const json& v = value.begin().value();
    switch (valueType(value)) {
    case ValueType::Null:
    case ValueType::Boolean:
        return 1;
    case ValueType::Number:
    case ValueType::Timestamp:
        return 8;
    case ValueType::GeoPoint:
        return 16;
    case ValueType::String:
        return v.get_ref<const std::string&>().size() + 1;
    case ValueType::Bytes:
        return base64Decode(v.get_ref<const std::string&>()).value_or("").size();
    case ValueType::Reference: {
        size_t size = 16;
        for (const auto& part : splitString(v.get_ref<const std::string&>(), '/')) size += part.size() + 1;
        return size;
    }
    case ValueType::Array: {
        size_t size = 0;
        if (v.contains("values"))
            for (const auto& element : v["values"]) size += valueSize(element);
        return size;
    }
    case ValueType::Map: {
        size_t size = 0;
        if (v.contains("fields"))
            for (auto it = v["fields"].begin(); it != v["fields"].end(); ++it)
                size += it.key().size() + 1 + valueSize(it.value());
        return size;
    }
    }
    (void)kind;
    return 0;
}

// Levels of a value and what it holds: 1 for a scalar or an empty map or array.
int valueLevels(const json& value)
{
    // Maps recurse through valueDepth, which calls back here for each field, and arrays recurse
    // directly. A map holding one scalar gives 1 + 1 = 2.
    int below = 0;
    if (auto map = value.find("mapValue"); map != value.end()) {
        if (auto inner = map->find("fields"); inner != map->end()) below = valueDepth(*inner);
    } else if (const json* elements = arrayValues(value)) {
        for (const auto& element : *elements) below = std::max(below, valueLevels(element));
    }
    return 1 + below;
}
} // namespace

// Measures what is there instead of enforcing kMaxValueDepth, which is useful after setField has
// placed a value below other maps.
int valueDepth(const json& fields)
{
    int deepest = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) deepest = std::max(deepest, valueLevels(it.value()));
    return deepest;
}

// Starts at 48 and adds length plus 1 for each name segment and field name. For "c/d" with field
// "ab" holding "xyz" that is 48 + 2 + 2 + 3 + 4 = 59.
size_t documentSize(const std::string& name, const json& fields)
{
    size_t size = 16 + 32;
    for (const auto& part : splitString(name, '/')) size += part.size() + 1;
    for (auto it = fields.begin(); it != fields.end(); ++it) size += it.key().size() + 1 + valueSize(it.value());
    return size;
}

const json* arrayValues(const json& v)
{
    auto it = v.find("arrayValue");
    if (it == v.end()) return nullptr;
    auto values = it->find("values");
    // Static, so the returned pointer stays valid after the call, and a caller can tell an empty
    // array from a value that is no array.
    static const json empty = json::array();
    return values == it->end() ? &empty : &*values;
}

} // namespace emulator
