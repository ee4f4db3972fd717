#pragma once
// Turns a stored document into the document form's model (edit mode).
#include <QString>
#include <memory>

#include <nlohmann/json.hpp>

#include "firestore_model/create_collection.h"

namespace vantrel {

// One value object of the service as a field of the form, with `parent` as
// its document. `database` (projects/P/databases/D) is the database a
// reference must name to stay a reference.
std::shared_ptr<CreateDocumentField> getEditDocument(
    const QString& name, CreateDocument* parent, const nlohmann::ordered_json& value, const QString& database);

// A collection of one document `id` holding `fields` (an object of value
// objects, in the order received).
CreateCollection makeEditCollection(const QString& id, const nlohmann::ordered_json& fields, const QString& database);

} // namespace vantrel
