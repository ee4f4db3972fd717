#pragma once
// Firestore typed values: checking and normalising the JSON form, the total
// order across and within types, and field paths.
#include <string>
#include <vector>

#include "util.h"

namespace emulator {

enum class ValueType { Null, Boolean, Number, Timestamp, String, Bytes, Reference, GeoPoint, Array, Map };

// Values may sit at most this many levels deep in a document: a top-level
// field's value is level 1, the fields and elements of a map or array one
// level below it.
constexpr int kMaxValueDepth = 20;

// Checks one Value object and gives its normalised form (integers as decimal
// text, timestamps in UTC with at most microseconds, canonical base64, zero
// coordinates and empty lists left out). `depth`: the number of maps and
// arrays around the value. Throws ApiError (400) naming `where`.
json normalizeValue(const json& value, const std::string& where, bool insideArray = false, int depth = 0);
// Checks a "fields" map of a document or map value.
json normalizeFields(const json& fields, const std::string& where, int depth = 0);

ValueType valueType(const json& value);
bool isNaNValue(const json& value);
bool isNullValue(const json& value);
// Total order of the service; 0 when equal (1 == 1.0, NaN == NaN).
int compareValues(const json& a, const json& b);
inline bool valuesEqual(const json& a, const json& b)
{
    return compareValues(a, b) == 0;
}

// Compares two resource names segment by segment (UTF-8 byte order).
int compareNames(const std::string& a, const std::string& b);

// A field path: its segments. Parses the dotted form with back-quoted
// segments; throws ApiError (400) on a malformed path.
using FieldPath = std::vector<std::string>;
FieldPath parseFieldPath(const std::string& text);
std::string formatFieldPath(const FieldPath& path);
bool isNamePath(const FieldPath& path); // __name__

// The elements of an arrayValue (an empty list when it has none); nullptr
// when `v` is not an array.
const json* arrayValues(const json& v);

// Finds the value at `path` in a fields map; nullptr when absent.
const json* findField(const json& fields, const FieldPath& path);
// Sets or removes the value at `path`, creating maps on the way.
void setField(json& fields, const FieldPath& path, const json& value);
void removeField(json& fields, const FieldPath& path);

// The level of the deepest value of a fields map (0 when it is empty).
int valueDepth(const json& fields);

// Storage size of a document as the service counts it.
// `relativeName`: the path below the documents root (c/d/...).
size_t documentSize(const std::string& relativeName, const json& fields);

} // namespace emulator
