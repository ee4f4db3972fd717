#include "admin/firestore/collection_reference.h"

#include <cmath>

#include "admin/client/admin_error.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void badShape(const QString& what)
{
    throw ResponseFormatError(QStringLiteral("runQuery: ") + what);
}

std::optional<QString> optionalText(Json& object, const char* member, const char* what)
{
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        badShape(QStringLiteral("\"%1\" of %2 is not a text").arg(QLatin1String(member), QLatin1String(what)));
    return QString::fromStdString(it->get_ref<const std::string&>());
}

QCoro::Task<ListDocumentResponse> listDocumentsOf(CollectionReference self, async::CancelToken cancel)
{
    auto client = self.firestore().client();
    const QString path = QStringLiteral("v1/") + encodeFullUri(self.options().parentPath.formattedName())
        + QLatin1Char('/') + encodeUriComponent(self.id());
    ListDocumentResponse out;
    QString pageToken;
    do {
        QueryParameters query;
        query.append(qMakePair(QStringLiteral("pageSize"), QStringLiteral("32768")));
        // Names only: the mask names a field no document can hold (Firestore
        // reserves names of the form __x__), so no field comes back.
        query.append(qMakePair(QStringLiteral("mask.fieldPaths"), QStringLiteral("__name__")));
        query.append(qMakePair(QStringLiteral("showMissing"), QStringLiteral("true")));
        if (!pageToken.isEmpty()) query.append(qMakePair(QStringLiteral("pageToken"), pageToken));
        auto pending = client->request("GET", path, query, std::nullopt, cancel);
        const auto reply = co_await pending;
        if (!reply) co_return out;
        if (!reply->is_object()) throw ResponseFormatError(QStringLiteral("listDocuments: the reply is not an object"));
        const auto token = reply->find("nextPageToken");
        pageToken = token != reply->end() && token->is_string()
            ? QString::fromStdString(token->get_ref<const std::string&>())
            : QString();
        const auto documents = reply->find("documents");
        if (documents == reply->end() || documents->is_null()) continue;
        if (!documents->is_array())
            throw ResponseFormatError(QStringLiteral("listDocuments: \"documents\" is not a list"));
        out.documents.reserve(out.documents.size() + documents->size());
        for (const auto& document : *documents) {
            const auto name = document.is_object() ? document.find("name") : document.end();
            if (!document.is_object() || name == document.end() || !name->is_string())
                throw ResponseFormatError(QStringLiteral("listDocuments: a document has no name"));
            const auto parsed
                = QualifiedResourcePath::fromSlashSeparatedString(QString::fromStdString(name->get<std::string>()));
            const auto id = parsed.id();
            if (!id) throw ResponseFormatError(QStringLiteral("listDocuments: a document name has no id"));
            out.documents.push_back(self.doc(*id));
            // A listed document that exists has its times; a missing one has its name alone.
            if (!document.contains("createTime")) out.missing.push_back(out.documents.back());
        }
    } while (!pageToken.isEmpty());
    co_return out;
}

QCoro::Task<std::vector<RunQueryResponseElement>> runQueryOf(
    CollectionReference self, Json body, async::CancelToken cancel)
{
    const QString path = QStringLiteral("v1/") + encodeFullUri(self.options().parentPath.formattedName())
        + QStringLiteral(":runQuery");
    // The client is held here until the reply is in.
    auto client = self.firestore().client();
    auto pending = client->requestBytes("POST", path, {}, std::move(body), std::move(cancel));
    const QByteArray reply = co_await pending;
    co_return decodeRunQueryReply(reply);
}

QCoro::Task<qint64> countOf(CollectionReference self, Json body, async::CancelToken cancel)
{
    const QString path = QStringLiteral("v1/") + encodeFullUri(self.options().parentPath.formattedName())
        + QStringLiteral(":runAggregationQuery");
    auto client = self.firestore().client();
    auto pending = client->requestBytes("POST", path, {}, std::move(body), std::move(cancel));
    const QByteArray reply = co_await pending;
    co_return decodeCountReply(reply);
}

// The "orderBy" of a structured query.
Json orderByOf(const std::vector<QueryOrder>& orders)
{
    Json orderBy = Json::array();
    for (const auto& order : orders) {
        Json o = Json::object();
        o["direction"] = order.direction.toStdString();
        o["field"] = Json::object({{"fieldPath", order.field.formattedName().toStdString()}});
        orderBy.push_back(std::move(o));
    }
    return orderBy;
}

} // namespace

bool isNaNValue(const Json& value)
{
    if (!value.is_object() || value.size() != 1) return false;
    const auto d = value.find("doubleValue");
    if (d == value.end()) return false;
    if (d->is_string()) return d->get_ref<const std::string&>() == "NaN";
    return d->is_number_float() && std::isnan(d->get<double>());
}

std::optional<QString> nanUnaryOperator(const QString& op, const Json& value)
{
    if (!isNaNValue(value)) return std::nullopt;
    if (op == QLatin1String("EQUAL")) return QStringLiteral("IS_NAN");
    if (op == QLatin1String("NOT_EQUAL")) return QStringLiteral("IS_NOT_NAN");
    return std::nullopt;
}

Json whereFilter(const FieldPath& field, const QString& op, const Json& value)
{
    const Json reference = Json{{"fieldPath", field.formattedName().toStdString()}};
    if (const std::optional<QString> unary = nanUnaryOperator(op, value))
        return Json{{"unaryFilter", Json{{"field", reference}, {"op", unary->toStdString()}}}};
    if (isNaNValue(value))
        throw ArgumentError::withText(QStringLiteral("value"),
            QStringLiteral("NaN can only be compared with EQUAL or NOT_EQUAL (sent as IS_NAN or IS_NOT_NAN), not "
                           "with %1")
                .arg(op),
            QStringLiteral("NaN"));
    return Json{{"fieldFilter", Json{{"field", reference}, {"op", op.toStdString()}, {"value", value}}}};
}

std::optional<Json> whereOf(const Json& filter)
{
    if (!filter.is_object()) return std::nullopt;
    Json where = Json::object();
    for (const char* kind : {"compositeFilter", "fieldFilter", "unaryFilter"}) {
        auto it = filter.find(kind);
        if (it != filter.end() && !it->is_null()) where[kind] = *it;
    }
    if (where.empty()) return std::nullopt;
    return where;
}

Json countQueryBody(const QString& collectionPath, const Json& filter, const std::vector<QueryOrder>& orders)
{
    Json query = Json::object();
    Json from = Json::object();
    from["collectionId"] = collectionPath.split(QLatin1Char('/')).last().toStdString();
    query["from"] = Json::array({std::move(from)});
    if (auto where = whereOf(filter)) query["where"] = std::move(*where);
    if (!orders.empty()) query["orderBy"] = orderByOf(orders);
    Json aggregation = Json::object();
    aggregation["alias"] = "count";
    aggregation["count"] = Json::object();
    Json aggregationQuery = Json::object();
    aggregationQuery["structuredQuery"] = std::move(query);
    aggregationQuery["aggregations"] = Json::array({std::move(aggregation)});
    Json body = Json::object();
    body["structuredAggregationQuery"] = std::move(aggregationQuery);
    return body;
}

qint64 decodeCountReply(const QByteArray& body)
{
    auto bad = [](const QString& what) { throw ResponseFormatError(QStringLiteral("runAggregationQuery: ") + what); };
    Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded()) bad(QStringLiteral("the reply is not JSON"));
    if (json.is_object()) json = Json::array({std::move(json)});
    if (!json.is_array()) bad(QStringLiteral("the reply is not a list"));
    for (auto& element : json) {
        if (!element.is_object()) bad(QStringLiteral("an element is not an object"));
        if (element.contains("error")) {
            // Reported the way a runQuery element reports it.
            Json wrapped = Json::object();
            wrapped["error"] = element["error"];
            RunQueryResponseElement::fromJson(std::move(wrapped));
        }
        auto result = element.find("result");
        if (result == element.end() || !result->is_object()) continue;
        auto fields = result->find("aggregateFields");
        if (fields == result->end() || !fields->is_object()) continue;
        auto count = fields->find("count");
        if (count == fields->end() || !count->is_object()) continue;
        auto integer = count->find("integerValue");
        if (integer == count->end()) bad(QStringLiteral("the count is not an integer"));
        if (integer->is_number_integer()) return integer->get<qint64>();
        if (!integer->is_string()) bad(QStringLiteral("the count is not an integer"));
        bool ok = false;
        const qint64 n = QString::fromStdString(integer->get<std::string>()).toLongLong(&ok);
        if (!ok || n < 0) bad(QStringLiteral("the count is not an integer"));
        return n;
    }
    throw ResponseFormatError(QStringLiteral("runAggregationQuery: the reply holds no count"));
}

QueryOptions QueryOptions::forCollectionQuery(const QualifiedResourcePath& collectionPath)
{
    QueryOptions options;
    options.parentPath = collectionPath.parent().value_or(collectionPath);
    options.collectionId = collectionPath.id().value_or(QString());
    return options;
}

bool QueryOptions::operator==(const QueryOptions& o) const
{
    return parentPath == o.parentPath && parentPath.projectId == o.parentPath.projectId
        && parentPath.databaseId == o.parentPath.databaseId && collectionId == o.collectionId
        && allDescendants == o.allDescendants && filters == o.filters && fieldOrders == o.fieldOrders
        && startAt == o.startAt && endAt == o.endAt && limit == o.limit && offset == o.offset
        && projection == o.projection && readTime == o.readTime;
}

bool holdsFields(const QueryDocument& stored, const nlohmann::ordered_json& fields)
{
    const nlohmann::json held = stored.fields.value_or(nlohmann::ordered_json::object());
    const nlohmann::json written = fields.is_null() ? nlohmann::ordered_json::object() : fields;
    return held == written;
}

RunQueryResponseElement RunQueryResponseElement::fromJson(Json&& json)
{
    if (!json.is_object()) badShape(QStringLiteral("an element is not an object"));
    if (auto error = json.find("error"); error != json.end()) {
        // A failure reported inside the stream.
        Json wrapped = Json::object();
        wrapped["error"] = *error;
        const std::string text = wrapped.dump();
        int status = 500;
        if (error->is_object()) {
            auto code = error->find("code");
            if (code != error->end() && code->is_number_integer()) status = int(code->get<qint64>());
        }
        throw ServerError::fromReply(status, QByteArray::fromStdString(text));
    }
    RunQueryResponseElement out;
    if (auto doc = json.find("document"); doc != json.end() && !doc->is_null()) {
        try {
            out.document = rest::documentOf(std::move(*doc));
        } catch (const rest::FormatError& e) {
            badShape(QString::fromUtf8(e.what()));
        }
    }
    out.readTime = optionalText(json, "readTime", "an element");
    out.transaction = optionalText(json, "transaction", "an element");
    if (auto skipped = json.find("skippedResults"); skipped != json.end() && !skipped->is_null()) {
        if (skipped->is_number_integer()) {
            out.skippedResults = skipped->get<qint64>();
        } else if (skipped->is_string()) {
            bool ok = false;
            out.skippedResults = QString::fromStdString(skipped->get<std::string>()).toLongLong(&ok);
            if (!ok) badShape(QStringLiteral("\"skippedResults\" is not an integer"));
        } else {
            badShape(QStringLiteral("\"skippedResults\" is not an integer"));
        }
    }
    if (auto done = json.find("done"); done != json.end() && !done->is_null()) {
        if (!done->is_boolean()) badShape(QStringLiteral("\"done\" is not a boolean"));
        out.done = done->get<bool>();
    }
    return out;
}

Json RunQueryResponseElement::toJson() const
{
    Json out = Json::object();
    if (document) {
        Json doc = Json::object();
        if (document->name) doc["name"] = document->name->toStdString();
        if (document->fields) doc["fields"] = *document->fields;
        if (document->createTime) doc["createTime"] = document->createTime->toStdString();
        if (document->updateTime) doc["updateTime"] = document->updateTime->toStdString();
        out["document"] = std::move(doc);
    }
    if (readTime) out["readTime"] = readTime->toStdString();
    if (skippedResults) out["skippedResults"] = *skippedResults;
    if (done) out["done"] = *done;
    if (transaction) out["transaction"] = transaction->toStdString();
    return out;
}

std::vector<RunQueryResponseElement> decodeRunQueryReply(const QByteArray& body)
{
    std::vector<RunQueryResponseElement> out;
    if (body.isEmpty()) return out;
    Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded()) badShape(QStringLiteral("the reply is not JSON"));
    if (json.is_object()) {
        // Tolerate a single element sent without the surrounding array.
        out.push_back(RunQueryResponseElement::fromJson(std::move(json)));
        return out;
    }
    if (!json.is_array()) badShape(QStringLiteral("the reply is not a list"));
    out.reserve(json.size());
    for (auto& element : json) out.push_back(RunQueryResponseElement::fromJson(std::move(element)));
    return out;
}

std::vector<BatchGetElement> decodeBatchGetReply(const QByteArray& body)
{
    auto bad = [](const QString& what) { throw ResponseFormatError(QStringLiteral("batchGet: ") + what); };
    std::vector<BatchGetElement> out;
    if (body.isEmpty()) return out;
    Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded()) bad(QStringLiteral("the reply is not JSON"));
    if (json.is_object()) json = Json::array({std::move(json)});
    if (!json.is_array()) bad(QStringLiteral("the reply is not a list"));
    out.reserve(json.size());
    for (auto& element : json) {
        if (!element.is_object()) bad(QStringLiteral("an element is not an object"));
        BatchGetElement e;
        if (auto found = element.find("found"); found != element.end()) {
            Json asQuery = Json::object();
            asQuery["document"] = std::move(*found);
            if (auto readTime = element.find("readTime"); readTime != element.end())
                asQuery["readTime"] = std::move(*readTime);
            e.found = RunQueryResponseElement::fromJson(std::move(asQuery));
        } else if (auto missing = element.find("missing"); missing != element.end() && missing->is_string()) {
            e.missing = QString::fromStdString(missing->get<std::string>());
        } else {
            bad(QStringLiteral("an element has neither \"found\" nor \"missing\""));
        }
        out.push_back(std::move(e));
    }
    return out;
}

Json runQueryBody(
    const QString& collectionPath, const Json& filter, int offset, const std::vector<QueryOrder>& orders, int limit)
{
    Json query = Json::object();
    Json from = Json::object();
    from["collectionId"] = collectionPath.split(QLatin1Char('/')).last().toStdString();
    query["from"] = Json::array({std::move(from)});
    query["limit"] = limit;
    query["offset"] = offset;
    if (!orders.empty()) query["orderBy"] = orderByOf(orders);
    if (auto where = whereOf(filter)) query["where"] = std::move(*where);
    Json body = Json::object();
    body["structuredQuery"] = std::move(query);
    return body;
}

CollectionReference::CollectionReference(Firestore firestore, QueryOptions options)
    : firestore_(std::move(firestore)), options_(std::move(options))
{ }

DocumentReference CollectionReference::doc(const QString& documentPath) const
{
    validateResourcePath(QStringLiteral("documentPath"), documentPath);
    const QualifiedResourcePath path = resourcePath().append(documentPath);
    requireDocumentPath(documentPath, path.isDocument());
    return DocumentReference(firestore_, path);
}

CollectionReference CollectionReference::where(const FieldPath& field, const QString& op, const Json& value) const
{
    QueryOptions options = options_;
    options.filters.push_back(whereFilter(field, op, value));
    return CollectionReference(firestore_, std::move(options));
}

Json CollectionReference::combinedFilter(const Json& filter) const
{
    Json all = Json::array();
    for (const Json& f : options_.filters)
        if (auto where = whereOf(f)) all.push_back(std::move(*where));
    if (all.empty()) return filter;
    if (auto where = whereOf(filter)) all.push_back(std::move(*where));
    if (all.size() == 1) return all[0];
    return Json{{"compositeFilter", Json{{"filters", std::move(all)}, {"op", "AND"}}}};
}

QCoro::Task<ListDocumentResponse> CollectionReference::listDocuments(async::CancelToken cancel) const
{
    return listDocumentsOf(*this, std::move(cancel));
}

QCoro::Task<std::vector<RunQueryResponseElement>> CollectionReference::runQuery(
    Json filter, int offset, std::vector<QueryOrder> orders, int limit, async::CancelToken cancel) const
{
    return runQueryOf(*this, runQueryBody(path(), combinedFilter(filter), offset, orders, limit), std::move(cancel));
}

QCoro::Task<std::vector<RunQueryResponseElement>> CollectionReference::runStructuredQuery(
    Json structuredQuery, async::CancelToken cancel) const
{
    Json from = Json::object();
    from["collectionId"] = id().toStdString();
    structuredQuery["from"] = Json::array({std::move(from)});
    if (!options_.filters.empty()) {
        const Json given = structuredQuery.contains("where") ? structuredQuery["where"] : Json::object();
        structuredQuery["where"] = combinedFilter(given);
    }
    Json body = Json::object();
    body["structuredQuery"] = std::move(structuredQuery);
    return runQueryOf(*this, std::move(body), std::move(cancel));
}

QCoro::Task<qint64> CollectionReference::count(
    Json filter, std::vector<QueryOrder> orders, async::CancelToken cancel) const
{
    return countOf(*this, countQueryBody(path(), combinedFilter(filter), orders), std::move(cancel));
}

} // namespace vantrel
