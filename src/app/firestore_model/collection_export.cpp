#include "firestore_model/collection_export.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryFile>
#include <stdexcept>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/path.h"
#include "core/save_file.h"
#include "firestore_model/csv_writer.h"
#include "firestore_model/document_csv.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

QStringList fieldSegments(const Json& fieldReference)
{
    if (!fieldReference.is_object()) return {};
    auto path = fieldReference.find("fieldPath");
    if (path == fieldReference.end() || !path->is_string()) return {};
    return FieldPath::fromDotSeparatedString(QString::fromStdString(path->get<std::string>())).segments();
}

void collectInequalityFields(const Json& filter, std::vector<QStringList>& out)
{
    if (!filter.is_object()) return;
    auto add = [&out](const QStringList& segments) {
        if (segments.isEmpty() || std::find(out.begin(), out.end(), segments) != out.end()) return;
        out.push_back(segments);
    };
    if (auto c = filter.find("compositeFilter"); c != filter.end() && c->is_object()) {
        if (auto filters = c->find("filters"); filters != c->end() && filters->is_array())
            for (const auto& f : *filters) collectInequalityFields(f, out);
    }
    if (auto f = filter.find("fieldFilter"); f != filter.end() && f->is_object()) {
        const std::string op = f->value("op", std::string());
        if (op == "LESS_THAN" || op == "LESS_THAN_OR_EQUAL" || op == "GREATER_THAN" || op == "GREATER_THAN_OR_EQUAL"
            || op == "NOT_EQUAL" || op == "NOT_IN")
            add(fieldSegments(f->value("field", Json())));
    }
    if (auto u = filter.find("unaryFilter"); u != filter.end() && u->is_object()) {
        const std::string op = u->value("op", std::string());
        if (op == "IS_NOT_NAN" || op == "IS_NOT_NULL") add(fieldSegments(u->value("field", Json())));
    }
}

bool segmentsLess(const QStringList& a, const QStringList& b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        const QByteArray x = a[i].toUtf8();
        const QByteArray y = b[i].toUtf8();
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

Json orderOn(const QStringList& segments, const char* direction)
{
    Json order = Json::object();
    order["field"] = Json{{"fieldPath", FieldPath(segments).formattedName().toStdString()}};
    order["direction"] = direction;
    return order;
}

const QStringList kName{QStringLiteral("__name__")};

// Where the documents go: the file and, for CSV, the documents kept in a
// temporary file until the columns (every field of every document) are known.
struct ExportSink {
    ExportRequest request;
    QSaveFile file;
    std::unique_ptr<QTemporaryFile> held; // CSV: one JSON Lines record a document
    CsvFieldUnion fields;
    QByteArray lines;
    ExportResult result;

    [[noreturn]] void fail(QFileDevice& device)
    {
        throw std::runtime_error(QStringLiteral("Could not write %1: %2")
                                     .arg(QDir::toNativeSeparators(request.filePath), writeFailureReason(device))
                                     .toStdString());
    }

    void open()
    {
        file.setFileName(request.filePath);
        if (!file.open(QIODevice::WriteOnly)) fail(file);
        if (request.format != ExportFormat::csv) return;
        held = std::make_unique<QTemporaryFile>();
        if (!held->open()) fail(*held);
    }

    void write(const RunQueryResponseElement& element)
    {
        if (held) fields.add(*element.document);
        lines += documentLine(*element.document);
    }

    void flush()
    {
        QFileDevice& out = held ? static_cast<QFileDevice&>(*held) : file;
        if (!lines.isEmpty() && out.write(lines) != lines.size()) fail(out);
        lines.clear();
    }

    // CSV: the header of every field met, then the documents read back.
    void finish()
    {
        if (!held) return;
        std::vector<DocumentCsvColumn> columns{DocumentCsvColumn::addOn(AddOnTabEnum::id)};
        for (const QString& name : fields.fields()) columns.push_back(DocumentCsvColumn::ofField(name));
        columns.push_back(DocumentCsvColumn::addOn(AddOnTabEnum::createTime));
        columns.push_back(DocumentCsvColumn::addOn(AddOnTabEnum::updateTime));
        CsvWriter csv(&file);
        const DocumentCsv records(std::move(columns), request.nullMarker);
        records.writeHeader(csv);
        if (!csv.endRecord()) fail(file);
        if (!held->seek(0)) fail(*held);
        while (!held->atEnd()) {
            const QByteArray line = held->readLine();
            if (line.isEmpty()) fail(*held);
            Json document = Json::parse(line.constData(), line.constData() + line.size());
            const RunQueryResponseElement element
                = RunQueryResponseElement::fromJson(Json{{"document", std::move(document)}});
            records.writeRecord(csv, element);
            if (!csv.endRecord()) fail(file);
        }
        if (!csv.flush()) fail(file);
    }
};

// Every collection below `document`, each in document-name order.
QCoro::Task<void> exportSubcollections(
    DocumentReference document, ExportSink* sink, std::shared_ptr<TransferControl> control);

QCoro::Task<void> exportDocuments(CollectionReference collection, Json filter, Json orders, bool subQuery,
    ExportSink* sink, std::shared_ptr<TransferControl> control)
{
    const std::optional<Json> where = whereOf(filter);
    std::optional<Json> cursor;
    const int batchSize = sink->request.batchSize;
    for (;;) {
        if (control->cancelled()) co_return;
        Json query = Json::object();
        if (where) query["where"] = *where;
        query["orderBy"] = orders;
        if (cursor) query["startAt"] = *cursor;
        query["limit"] = batchSize;
        auto pending = collection.runStructuredQuery(std::move(query));
        const std::vector<RunQueryResponseElement> elements = co_await pending;
        if (control->cancelled()) co_return;
        int got = 0;
        const QueryDocument* last = nullptr;
        for (const auto& element : elements) {
            if (!element.document) continue;
            ++got;
            sink->write(element);
            last = &*element.document;
        }
        sink->flush();
        (subQuery ? sink->result.subcollectionDocuments : sink->result.documents) += got;
        control->report(sink->result.documents, sink->result.subcollectionDocuments);
        if (sink->request.subcollections) {
            // Each document's sub-collections follow the batch that holds it.
            for (const auto& element : elements) {
                if (!element.document || !element.document->name) continue;
                const QString path = documentPathOf(*element.document->name);
                auto nested = exportSubcollections(collection.firestore().doc(path), sink, control);
                co_await nested;
                if (control->cancelled()) co_return;
            }
        }
        if (got < batchSize || !last) break;
        cursor = cursorAfter(*last, orders);
        if (!cursor)
            throw std::runtime_error("The export cannot continue: a document lacks a field the query is ordered by.");
    }
    // A document that does not exist can still hold sub-collections; no
    // query finds it, the listing of names with the missing ones does. A
    // filtered export holds only what matches, and a missing document
    // matches nothing.
    if (!sink->request.subcollections || where) co_return;
    auto listing = collection.listDocuments();
    const ListDocumentResponse listed = co_await listing;
    for (const DocumentReference& document : listed.missing) {
        if (control->cancelled()) co_return;
        auto nested = exportSubcollections(document, sink, control);
        co_await nested;
    }
}

QCoro::Task<void> exportSubcollections(
    DocumentReference document, ExportSink* sink, std::shared_ptr<TransferControl> control)
{
    auto listing = document.listCollections();
    const std::vector<CollectionReference> children = co_await listing;
    for (const CollectionReference& child : children) {
        if (control->cancelled()) co_return;
        const Json byName = Json::array({orderOn(kName, "ASCENDING")});
        auto nested = exportDocuments(child, Json::object(), byName, true, sink, control);
        co_await nested;
    }
}

} // namespace

QString documentPathOf(const QString& name)
{
    static const QString marker = QStringLiteral("/documents/");
    const qsizetype at = name.indexOf(marker);
    return at < 0 ? QString() : name.mid(at + marker.size());
}

Json exportOrders(const Json& filter, const std::optional<CollectionSort>& sort)
{
    Json orders = Json::array();
    std::vector<QStringList> ordered;
    const char* direction = "ASCENDING";
    if (sort) {
        if (auto list = sort->toList()) {
            for (const auto& order : *list) {
                ordered.push_back(fieldSegments(order.value("field", Json())));
                direction
                    = order.value("direction", std::string("ASCENDING")) == "DESCENDING" ? "DESCENDING" : "ASCENDING";
                orders.push_back(order);
            }
        }
    }
    std::vector<QStringList> inequalities;
    collectInequalityFields(filter, inequalities);
    std::sort(inequalities.begin(), inequalities.end(), segmentsLess);
    for (const QStringList& field : inequalities) {
        if (field == kName || std::find(ordered.begin(), ordered.end(), field) != ordered.end()) continue;
        orders.push_back(orderOn(field, direction));
        ordered.push_back(field);
    }
    if (std::find(ordered.begin(), ordered.end(), kName) == ordered.end()) orders.push_back(orderOn(kName, direction));
    return orders;
}

std::optional<Json> cursorAfter(const QueryDocument& document, const Json& orders)
{
    Json values = Json::array();
    for (const auto& order : orders) {
        const QStringList segments = fieldSegments(order.value("field", Json()));
        if (segments == kName) {
            if (!document.name) return std::nullopt;
            values.push_back(Json{{"referenceValue", document.name->toStdString()}});
            continue;
        }
        if (segments.isEmpty() || !document.fields || !document.fields->is_object()) return std::nullopt;
        const Json* value = document.fields.operator->();
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const Json* fields = value;
            if (i > 0) {
                auto map = value->find("mapValue");
                if (map == value->end() || !map->is_object()) return std::nullopt;
                auto inner = map->find("fields");
                if (inner == map->end() || !inner->is_object()) return std::nullopt;
                fields = &*inner;
            }
            auto it = fields->find(segments[i].toStdString());
            if (it == fields->end()) return std::nullopt;
            value = &*it;
        }
        values.push_back(*value);
    }
    Json cursor = Json::object();
    cursor["values"] = std::move(values);
    cursor["before"] = false;
    return cursor;
}

QByteArray documentLine(const QueryDocument& document)
{
    Json line = Json::object();
    if (document.name) line["name"] = document.name->toStdString();
    if (document.fields) line["fields"] = *document.fields;
    if (document.createTime) line["createTime"] = document.createTime->toStdString();
    if (document.updateTime) line["updateTime"] = document.updateTime->toStdString();
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    return QByteArray::fromStdString(text);
}

QCoro::Task<ExportResult> exportQuery(
    Firestore firestore, ExportRequest request, std::shared_ptr<TransferControl> control)
{
    if (request.format == ExportFormat::csv) request.subcollections = false;
    if (request.batchSize <= 0) request.batchSize = 1000;
    const CollectionReference collection = firestore.collection(request.collectionPath);
    // Every document of a collection is read in document-name order: a sort
    // would leave out the documents that lack its field.
    const bool everyDocument = !whereOf(request.filter);
    const Json orders = exportOrders(request.filter, everyDocument ? std::nullopt : request.sort);
    auto sink = std::make_unique<ExportSink>();
    sink->request = request;
    sink->open();
    auto running = exportDocuments(collection, request.filter, orders, false, sink.get(), control);
    co_await running;
    if (!control->cancelled()) sink->finish();
    ExportResult result = sink->result;
    if (control->cancelled()) {
        sink->file.cancelWriting();
        result.cancelled = true;
        co_return result;
    }
    if (!commitWhole(sink->file)) sink->fail(sink->file);
    co_return result;
}

} // namespace vantrel
