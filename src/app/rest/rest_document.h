#pragma once
// Documents as the Firestore v1 REST interface sends them: a resource name,
// its fields (value objects) and its times.
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::rest {

// A reply of a shape the interface never gives; what() says what is wrong.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Document {
    std::optional<QString> name; // "projects/p/databases/(default)/documents/c/d"
    std::optional<nlohmann::ordered_json> fields; // an object of value objects
    std::optional<QString> createTime;
    std::optional<QString> updateTime;

    // The last segment of the name; empty without a name.
    QString id() const;
};

// One document object; FormatError when a member has the wrong type or a
// field is not a value object. Members that are missing or null stay none;
// the fields are moved out of `document`.
Document documentOf(nlohmann::ordered_json document);

// The documents of a runQuery reply (an array of elements, each with a
// "document" or only a read time); FormatError for anything else.
std::vector<Document> queryDocuments(const nlohmann::ordered_json& reply);

} // namespace vantrel::rest
