#pragma once
// Documents as CSV records: the id, one column per field, the times. Every
// value is written by its CSV form (csvField): nothing is taken from what the
// grid shows. A null is the chosen marker, unquoted; a field the document
// lacks is an empty unquoted field.
#include <QString>
#include <QStringList>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "admin/firestore/collection_reference.h"
#include "firestore_model/add_on_tabs.h"

namespace vantrel {

class CsvWriter;

// The markers offered for a null value: \N, NULL, or an empty field.
QStringList csvNullMarkers();

struct DocumentCsvColumn {
    enum class Kind { id, field, readTime, createTime, updateTime };
    Kind kind = Kind::field;
    QString field; // the field's name, for a field column
    QString title;
    std::string fieldKey; // `field` in UTF-8, as the document's fields are keyed

    static DocumentCsvColumn addOn(AddOnTabEnum tab);
    // A field's column; one named like the id or a time column is told apart
    // by " (field)" as in the grid.
    static DocumentCsvColumn ofField(const QString& name);
};

// The field columns of a set of documents, in order of first appearance.
class CsvFieldUnion {
public:
    void add(const QueryDocument& document);
    const std::vector<QString>& fields() const { return fields_; }

private:
    std::vector<QString> fields_;
    std::unordered_set<std::string> seen_;
};

// The records of documents in a set of columns.
class DocumentCsv {
public:
    DocumentCsv(std::vector<DocumentCsvColumn> columns, QString nullMarker);

    void writeHeader(CsvWriter& writer) const;
    // One record of `element`'s document.
    void writeRecord(CsvWriter& writer, const RunQueryResponseElement& element) const;

private:
    std::vector<DocumentCsvColumn> columns_;
    QString nullMarker_;
    std::unordered_map<std::string, size_t> fieldColumns_; // field name -> column
};

} // namespace vantrel
