#pragma once
// Reading documents again to find out what came of a write whose answer was
// lost (or met a fault of the service): the form's save, a delete and an
// import's commit each judge from what the service holds now.
#include <QString>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QCoro/QCoroTask>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/firestore.h"

namespace vantrel {

// The documents of `paths` (below the documents root) that exist now, by full
// resource name; none when they cannot be read either.
QCoro::Task<std::optional<std::unordered_map<QString, QueryDocument>>> readAgain(
    Firestore firestore, std::vector<QString> paths);

} // namespace vantrel
