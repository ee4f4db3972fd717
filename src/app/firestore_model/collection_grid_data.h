#pragma once
// The rows and columns of a collection grid, built from the loaded query
// elements without any widget: the "Id" column, one column per field name in
// order of first appearance, then "Read Time", "Create Time", "Update Time".
// A field named like one of those fixed columns ("id", "readTime", ...) gets
// a column of its own, titled "<name> (field)". Also the JSON view's map of
// the same documents.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/collection_table_controller.h"
#include "firestore_model/fire_value_key.h"

namespace vantrel {

struct CollectionGridColumn {
    QString key; // the field name, but see fieldColumnKey
    QString title;
    bool addOn = false; // the id or a time column (not sortable)
    CollectionSortDirection sort = CollectionSortDirection::none;
    QString field; // the field shown (empty for the id and the times)
};

// The column key of a field: its name, except for a field named like a fixed
// column, whose key is the name between double underscores. Firestore
// reserves such names, so no field has one.
QString fieldColumnKey(const QString& fieldName);

struct CollectionGridRow {
    FireValueKey key;
    QStringList cells; // in column order; "-" where the document has nothing to show
    int element = 0; // index of the element among the loaded ones
    bool pending = false; // cells not made yet (formatRow makes them)
};

struct CollectionGridData {
    std::vector<CollectionGridColumn> columns;
    std::vector<CollectionGridRow> rows;
    std::vector<FieldFilter> filterFields;
    // column key (UTF-8, as field names come) -> index in columns
    std::unordered_map<std::string, int> indexes;

    int columnIndex(const QString& key) const;
    int columnIndex(const std::string& key) const;
    // The column of a field, by field name.
    int fieldColumnIndex(const std::string& fieldName) const;
};

// Elements without a document are skipped. `sort` marks its field's column.
CollectionGridData formattedData(
    const std::vector<RunQueryResponseElement>& documents, const std::optional<CollectionSort>& sort);
// Adds the elements from `from` on to `data`, which formattedData (or this)
// made from the elements before `from`: the result is what formattedData of
// the whole list gives, at the cost of the new elements only.
void appendFormattedData(CollectionGridData& data, const std::vector<RunQueryResponseElement>& documents, size_t from,
    const std::optional<CollectionSort>& sort);

// The rows and columns of the elements from `from` on, as appendFormattedData
// gives them, but with their cells left pending: a grid shows a page of
// them, and formatRow makes the cells of those it needs.
void appendGridRows(CollectionGridData& data, const std::vector<RunQueryResponseElement>& documents, size_t from,
    const std::optional<CollectionSort>& sort);
// The cells of the row of `element` in the columns of `data`.
QStringList formatRow(const CollectionGridData& data, const RunQueryResponseElement& element);

// document id -> {field -> viewJson of its value}, in list order.
nlohmann::ordered_json jsonMap(const std::vector<RunQueryResponseElement>& documents);

// One document's fields as the JSON tree shows them ({} without fields).
nlohmann::ordered_json displayFields(const QueryDocument& document);

// The last "/"-segment of a document name.
QString documentId(const QString& name);

// The elements that carry a document.
int documentCount(const std::vector<RunQueryResponseElement>& documents);

// A server time as the grid shows it ("-" when absent).
QString timeText(const std::optional<QString>& rfc3339);

} // namespace vantrel
