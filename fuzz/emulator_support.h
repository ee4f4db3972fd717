#pragma once
// A small emulated database for the emulator's fuzz targets, and the one call
// into its REST handling that both use.
#include <string>
#include <vector>

#include "api_error.h"
#include "firestore.h"

namespace fuzz {

inline const std::string kDatabase = "projects/p/databases/(default)";

// Documents of several value types in two collections, one nested.
inline void seed(emulator::Firestore& store)
{
    using emulator::json;
    store.putDocument(kDatabase, {"c", "a"},
        json::parse(
            R"({"n":{"integerValue":"1"},"s":{"stringValue":"x"},"m":{"mapValue":{"fields":{"k":{"booleanValue":true}}}},"l":{"arrayValue":{"values":[{"doubleValue":1.5},{"nullValue":null}]}}})"));
    store.putDocument(kDatabase, {"c", "b"},
        json::parse(
            R"({"n":{"doubleValue":"NaN"},"t":{"timestampValue":"2024-01-02T03:04:05.123456Z"},"g":{"geoPointValue":{"latitude":1,"longitude":2}}})"));
    store.putDocument(kDatabase, {"c", "a", "d", "e"},
        json::parse(
            R"({"r":{"referenceValue":"projects/p/databases/(default)/documents/c/a"},"b":{"bytesValue":"AAE="}})"));
}

// One POST of a custom method on the documents root. Refusals are ApiError,
// and a member of the wrong JSON type is a json::exception that the server
// answers with 400; anything else escapes as a finding.
inline void call(emulator::Firestore& store, const std::string& verb, const std::string& body)
{
    int status = 0;
    try {
        const emulator::json reply = store.handle("POST", kDatabase, {}, verb, {}, body, status);
        (void)emulator::dumpJson(reply);
    } catch (const emulator::ApiError&) {
    } catch (const emulator::json::exception&) { }
}

} // namespace fuzz
