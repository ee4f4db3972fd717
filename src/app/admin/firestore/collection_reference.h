#pragma once
// A collection of a database and the reads the browser runs on it.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/firestore/document_reference.h"
#include "admin/firestore/firestore.h"
#include "admin/firestore/path.h"
#include "core/task_slot.h"
#include "rest/rest_document.h"

namespace vantrel {

// What a collection query starts from. Only parentPath and collectionId are
// set by the app; the rest keep their defaults.
struct QueryOptions {
    QualifiedResourcePath parentPath{QString(), QStringLiteral("(default)")};
    QString collectionId;
    bool allDescendants = false;
    nlohmann::ordered_json filters = nlohmann::ordered_json::array();
    nlohmann::ordered_json fieldOrders = nlohmann::ordered_json::array();
    std::optional<nlohmann::ordered_json> startAt;
    std::optional<nlohmann::ordered_json> endAt;
    std::optional<int> limit;
    std::optional<int> offset;
    std::optional<nlohmann::ordered_json> projection;
    std::optional<QString> readTime;

    // The parent of a collection path and its last segment.
    static QueryOptions forCollectionQuery(const QualifiedResourcePath& collectionPath);

    bool operator==(const QueryOptions& o) const;
    bool operator!=(const QueryOptions& o) const { return !(*this == o); }
};

// One order of a structured query: {"direction": ..., "field": {"fieldPath":
// field.formattedName()}}.
struct QueryOrder {
    FieldPath field;
    QString direction; // "ASCENDING" or "DESCENDING"
};

// A document in a query reply; members are kept as the server sent them.
using QueryDocument = rest::Document;
// Whether `stored` holds exactly `fields` (an object of value objects; none
// is the same as {}), member order aside: what a write of them leaves.
bool holdsFields(const QueryDocument& stored, const nlohmann::ordered_json& fields);

// One element of a runQuery reply.
struct RunQueryResponseElement {
    std::optional<QueryDocument> document;
    std::optional<QString> readTime;
    std::optional<qint64> skippedResults;
    std::optional<bool> done;
    std::optional<QString> transaction;

    // Reads one element; ResponseFormatError on the wrong shape or member
    // types, ServerError when the element reports an error.
    static RunQueryResponseElement fromJson(nlohmann::ordered_json&& json);
    // The element's members, in the order above.
    nlohmann::ordered_json toJson() const;
};

// One answer of documents:batchGet: the document found, or the full name of
// a document that does not exist.
struct BatchGetElement {
    std::optional<RunQueryResponseElement> found; // with its document and read time
    std::optional<QString> missing;
};
// The elements of a whole batchGet reply body (a JSON array).
std::vector<BatchGetElement> decodeBatchGetReply(const QByteArray& body);

// The elements of a whole runQuery reply body (a JSON array).
std::vector<RunQueryResponseElement> decodeRunQueryReply(const QByteArray& body);

// The body of a runQuery request: {"structuredQuery": {"from", "limit",
// "offset", "orderBy"?, "where"?}}.
nlohmann::ordered_json runQueryBody(const QString& collectionPath, const nlohmann::ordered_json& filter, int offset,
    const std::vector<QueryOrder>& orders, int limit);

// Whether `value` is the double NaN ({"doubleValue": "NaN"}, or a NaN number).
bool isNaNValue(const nlohmann::ordered_json& value);
// The unary operator that an (in)equality with NaN is sent as: "IS_NAN" for
// EQUAL, "IS_NOT_NAN" for NOT_EQUAL (no equality ever matches NaN, so the
// service asks for the unary form); none for any other operator or value.
std::optional<QString> nanUnaryOperator(const QString& op, const nlohmann::ordered_json& value);
// One comparison of `field` with `value` as a filter object of the REST
// interface: {"fieldFilter": {"field", "op", "value"}}, or {"unaryFilter":
// {"field", "op"}} for an (in)equality with NaN. Another operator with NaN
// is refused with an argument error named "value" (it would match nothing).
nlohmann::ordered_json whereFilter(const FieldPath& field, const QString& op, const nlohmann::ordered_json& value);

// The "where" of a structured query for a filter object of the REST interface:
// its one kind (compositeFilter, fieldFilter or unaryFilter), when it has one.
std::optional<nlohmann::ordered_json> whereOf(const nlohmann::ordered_json& filter);
// The body of a runAggregationQuery request that counts the documents of
// `collectionPath` matching `filter`: one count aggregation aliased "count".
// With `orders`, the query's orderBy too: an order leaves out the documents
// that lack its field, so the count is that of the query as it is shown.
nlohmann::ordered_json countQueryBody(
    const QString& collectionPath, const nlohmann::ordered_json& filter, const std::vector<QueryOrder>& orders = {});
// The count of a runAggregationQuery reply body (a JSON array, or one
// element); ResponseFormatError when it holds none, ServerError when an
// element reports an error.
qint64 decodeCountReply(const QByteArray& body);

struct ListDocumentResponse {
    std::vector<DocumentReference> documents; // every one listed, in name order
    // Those of `documents` that do not exist: they only hold sub-collections.
    std::vector<DocumentReference> missing;
};

class CollectionReference {
public:
    CollectionReference(Firestore firestore, QueryOptions options);

    const Firestore& firestore() const { return firestore_; }
    const QueryOptions& options() const { return options_; }

    QString id() const { return options_.collectionId; }
    QualifiedResourcePath resourcePath() const { return options_.parentPath.append(options_.collectionId); }
    QString path() const { return resourcePath().relativeName(); }

    // documentPath may hold slashes (alice/orders/o1); it must end at a document.
    DocumentReference doc(const QString& documentPath) const;

    // This collection with one more condition (whereFilter), joined with AND
    // to those before it and to the filter given to runQuery and count.
    CollectionReference where(const FieldPath& field, const QString& op, const nlohmann::ordered_json& value) const;
    // The filter object of this reference's conditions and `filter`
    // together: one of them as it is, several under an AND; empty when none.
    nlohmann::ordered_json combinedFilter(const nlohmann::ordered_json& filter) const;

    // `cancel`, for the reads here: once it is cancelled the request is
    // aborted and the task ends with Cancelled.
    //
    // One page of up to 32768 document names, missing documents included.
    QCoro::Task<ListDocumentResponse> listDocuments(async::CancelToken cancel = {}) const;
    // `filter` is a filter object of the REST interface ({"compositeFilter"
    // | "fieldFilter" | "unaryFilter": ...}); "where" is sent only when one of
    // the three is set. `orders` empty: no "orderBy".
    QCoro::Task<std::vector<RunQueryResponseElement>> runQuery(nlohmann::ordered_json filter, int offset,
        std::vector<QueryOrder> orders, int limit, async::CancelToken cancel = {}) const;
    // A whole structured query of this collection ({"from", "where", "orderBy",
    // "startAt", "limit", ...}); its "from" is set to this collection, its
    // "where" joined with the conditions of where().
    QCoro::Task<std::vector<RunQueryResponseElement>> runStructuredQuery(
        nlohmann::ordered_json structuredQuery, async::CancelToken cancel = {}) const;
    // How many documents match `filter` (a filter object as for runQuery; an
    // empty object: all), counted by the server with runAggregationQuery.
    QCoro::Task<qint64> count(
        nlohmann::ordered_json filter, std::vector<QueryOrder> orders = {}, async::CancelToken cancel = {}) const;

    bool operator==(const CollectionReference& o) const { return options_ == o.options_; }
    bool operator!=(const CollectionReference& o) const { return !(*this == o); }

private:
    Firestore firestore_;
    QueryOptions options_;
};

} // namespace vantrel
