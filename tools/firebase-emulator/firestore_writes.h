#pragma once
// The writes of a commit: parsing and checking them, then applying them all
// or none (preconditions, update masks, field transforms, size limit).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firestore_documents.h"
#include "firestore_params.h"
#include "util.h"
#include "values.h"

namespace emulator {

// One checked write of a commit.
struct Write {
    DocKey key;
    std::string name;
    bool isDelete = false;
    bool isTransformOnly = false;
    json fields;
    std::optional<std::vector<FieldPath>> mask;
    json transforms;
    Precondition pre;
};

// Parses and checks every write of a commit request body of database `db`
// (throws ApiError); nothing is applied here.
std::vector<Write> parseWrites(const std::string& db, const json& body);
// Applies the writes at `commitTime`: either every one of them reaches
// `docs`, or none does and the first refusal is thrown. Gives the writeResults.
json applyWrites(DocumentMap& docs, std::vector<Write> writes, int64_t commitTime);

} // namespace emulator
