#include "admin/firestore/write_batch.h"

#include "admin/client/admin_error.h"
#include "admin/firestore/value.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

QCoro::Task<std::vector<WriteResult>> commitWrites(Firestore firestore, Json request)
{
    auto client = firestore.client();
    const QString path = QStringLiteral("v1/") + encodeFullUri(firestore.formattedDatabaseName())
        + QStringLiteral("/documents:commit");
    auto pending = client->request("POST", path, {}, std::move(request));
    const auto reply = co_await pending;
    co_return decodeCommitReply(reply);
}

QString textOf(const Json& value, const char* what)
{
    if (!value.is_string())
        throw ResponseFormatError(QStringLiteral("commit: %1 is not a text").arg(QLatin1String(what)));
    return QString::fromStdString(value.get<std::string>());
}

Timestamp timeOf(const QString& text)
{
    try {
        return Timestamp::fromString(text);
    } catch (const ArgumentError&) {
        throw ResponseFormatError(QStringLiteral("commit: \"%1\" is not a timestamp").arg(text));
    }
}

} // namespace

DocumentSnapshot::DocumentSnapshot(DocumentReference ref, Json fields)
    : ref_(std::move(ref)), fields_(std::move(fields))
{ }

DocumentSnapshot DocumentSnapshot::fromObject(const DocumentReference& ref, const DocumentData& data)
{
    return DocumentSnapshot(ref, ref.firestore().serializer().encodeFields(data));
}

Json DocumentSnapshot::toWriteProto() const
{
    Json update = Json::object();
    update["fields"] = fields_;
    update["name"] = ref_.formattedName().toStdString();
    Json write = Json::object();
    write["update"] = std::move(update);
    return write;
}

WriteBatch::WriteBatch(Firestore firestore) : firestore_(std::move(firestore))
{ }

void WriteBatch::verifyNotCommitted() const
{
    if (committed_) throw StateError(QStringLiteral("Cannot modify a WriteBatch that has been committed."));
}

WriteBatch& WriteBatch::set(
    const DocumentReference& documentRef, DocumentData data, std::optional<QString> lastUpdateTime)
{
    validateDocumentData(data);
    verifyNotCommitted();
    operations_.push_back({documentRef, std::move(data), std::move(lastUpdateTime)});
    return *this;
}

WriteBatch& WriteBatch::delete_(const DocumentReference& documentRef)
{
    verifyNotCommitted();
    operations_.push_back({documentRef, std::nullopt, std::nullopt});
    return *this;
}

Json WriteBatch::PendingWrite::toWrite() const
{
    Json write = Json::object();
    if (!data) {
        write["delete"] = document.formattedName().toStdString();
        return write;
    }
    write = DocumentSnapshot::fromObject(document, *data).toWriteProto();
    if (lastUpdateTime) write["currentDocument"] = Json{{"updateTime", lastUpdateTime->toStdString()}};
    return write;
}

QCoro::Task<std::vector<WriteResult>> WriteBatch::commit()
{
    committed_ = true;
    // The writes are produced now, in order; a value that cannot be encoded
    // fails the commit before anything is sent.
    Json writes = Json::array();
    std::exception_ptr failure;
    try {
        for (const auto& op : operations_) writes.push_back(op.toWrite());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        return [](std::exception_ptr e) -> QCoro::Task<std::vector<WriteResult>> {
            std::rethrow_exception(e);
            co_return {};
        }(failure);
    }
    Json request = Json::object();
    request["writes"] = std::move(writes);
    return commitWrites(firestore_, std::move(request));
}

std::vector<WriteResult> decodeCommitReply(const std::optional<Json>& reply)
{
    std::vector<WriteResult> out;
    if (!reply) return out;
    if (!reply->is_object()) throw ResponseFormatError(QStringLiteral("commit: the reply is not an object"));
    const auto results = reply->find("writeResults");
    if (results == reply->end() || results->is_null()) return out;
    if (!results->is_array()) throw ResponseFormatError(QStringLiteral("commit: \"writeResults\" is not a list"));
    std::optional<QString> commitTime;
    if (auto it = reply->find("commitTime"); it != reply->end() && !it->is_null())
        commitTime = textOf(*it, "\"commitTime\"");
    out.reserve(results->size());
    for (const auto& result : *results) {
        if (!result.is_object()) throw ResponseFormatError(QStringLiteral("commit: a write result is not an object"));
        auto update = result.find("updateTime");
        if (update != result.end() && !update->is_null()) {
            out.push_back(WriteResult{timeOf(textOf(*update, "\"updateTime\""))});
        } else if (commitTime) {
            out.push_back(WriteResult{timeOf(*commitTime)});
        } else {
            throw ResponseFormatError(QStringLiteral("commit: a write result has no time"));
        }
    }
    return out;
}

} // namespace vantrel
