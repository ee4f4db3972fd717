#pragma once
// The fields a filter can be built on: every field path met in the loaded
// documents (nested map fields included, arrays and maps as themselves),
// after the document id (__name__), each with the first value met there as
// its sample. The sample tells the kind a typed value starts as; it is never
// compared itself.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/path.h"
#include "firestore_model/value_input.h"

namespace vantrel {

struct FilterFieldChoice {
    FieldPath path;
    nlohmann::ordered_json sample; // a REST value object; empty when none was met
    // As the field box shows and reads it: the path writer's text.
    QString text() const { return path.formattedName(); }
};

// The document id as a field: the service compares it with references.
const FieldPath& documentIdField();
bool isDocumentIdField(const FieldPath& path);

// __name__ first, then the paths of `documents` in order of first
// appearance, a map's fields after the map; at most `maxPaths` (documents
// with thousands of fields), nesting up to 20 levels as the service allows.
std::vector<FilterFieldChoice> filterFieldChoices(
    const std::vector<RunQueryResponseElement>& documents, int maxPaths = 2000);

// The kind a value of `sample` is typed as: an array's first element's, a
// number's own (INTEGER or DOUBLE); none for a map or no sample.
std::optional<ValueInputKind> sampleKind(const nlohmann::ordered_json& sample);

// The kinds the value menu offers, in menu order, with their labels.
const std::vector<ValueInputKind>& filterValueKinds();
QString valueKindLabel(ValueInputKind kind);

} // namespace vantrel
