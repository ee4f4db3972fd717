#pragma once
// The export of every document of a collection query (collection, filter,
// sort) to a file, read batch by batch with cursors (never offsets: a
// document written meanwhile neither shifts nor doubles the rest) and
// written as it comes through QSaveFile, so that a cancelled or failed
// export leaves no file.
//
// Every document of a collection (no filter) is read in document-name order,
// whatever the grid's sort, so that none is left out for lacking the sorted
// field; a filtered export runs the query as it is, sort included.
//
// JSON Lines: one document a line in the service's own typed form
// ({"name", "fields", "createTime", "updateTime"}), nothing lost; with
// sub-collections, each document's sub-collections follow the batch that
// holds it, depth first, and those of documents that do not exist (found by
// listing names with the missing ones) follow their collection. CSV: the
// id, every field met in any exported document (in order of first
// appearance), the create and update times; values by their CSV form, null
// as the chosen marker.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/transfer_control.h"

namespace vantrel {

enum class ExportFormat { jsonLines, csv };

struct ExportRequest {
    QString collectionPath;
    nlohmann::ordered_json filter = nlohmann::ordered_json::object();
    std::optional<CollectionSort> sort; // used with a filter only
    ExportFormat format = ExportFormat::jsonLines;
    bool subcollections = false; // JSON Lines only
    QString filePath;
    QString nullMarker; // CSV: what a null is written as (one of csvNullMarkers)
    int batchSize = 1000;
};

struct ExportResult {
    qint64 documents = 0; // of the query itself
    qint64 subcollectionDocuments = 0;
    bool cancelled = false;
};

// The full order of the query, as the service runs it: the sort, then the
// fields of inequality filters not already ordered (by field path), then
// __name__, those two in the direction of the last order. Sent in full, so
// that a cursor can name a position in it.
nlohmann::ordered_json exportOrders(const nlohmann::ordered_json& filter, const std::optional<CollectionSort>& sort);
// The cursor just after `document` in `orders` ({"values": [...], "before":
// false}); none when the document lacks an ordered field.
std::optional<nlohmann::ordered_json> cursorAfter(const QueryDocument& document, const nlohmann::ordered_json& orders);
// The path of a document below the database's documents root, from its full
// name (empty when the name is not one).
QString documentPathOf(const QString& name);
// One JSON Lines record: the document's typed form and a line feed.
QByteArray documentLine(const QueryDocument& document);

// Runs the export; reports progress on `control` after each batch and stops
// (nothing written) when it is cancelled. Failures (the file, the server)
// are thrown; the file is then not written either.
QCoro::Task<ExportResult> exportQuery(
    Firestore firestore, ExportRequest request, std::shared_ptr<TransferControl> control);

} // namespace vantrel
