#include "admin/firestore/document_reference.h"

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/value.h"
#include "admin/firestore/write_batch.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

QCoro::Task<std::vector<CollectionReference>> listCollectionsOf(DocumentReference self, async::CancelToken cancel)
{
    auto client = self.firestore().client();
    const QString path
        = QStringLiteral("v1/") + encodeFullUri(self.formattedName()) + QStringLiteral(":listCollectionIds");
    auto pending = client->request("POST", path, {}, Json::object(), std::move(cancel));
    const auto reply = co_await pending;
    std::vector<CollectionReference> out;
    if (!reply) co_return out;
    if (!reply->is_object()) throw ResponseFormatError(QStringLiteral("listCollectionIds: the reply is not an object"));
    const auto ids = reply->find("collectionIds");
    if (ids == reply->end() || ids->is_null()) co_return out;
    if (!ids->is_array())
        throw ResponseFormatError(QStringLiteral("listCollectionIds: \"collectionIds\" is not a list"));
    out.reserve(ids->size());
    for (const auto& id : *ids) {
        if (!id.is_string())
            throw ResponseFormatError(QStringLiteral("listCollectionIds: a collection id is not a text"));
        QueryOptions options;
        options.parentPath = self.resourcePath();
        options.collectionId = QString::fromStdString(id.get<std::string>());
        out.emplace_back(self.firestore(), std::move(options));
    }
    co_return out;
}

QCoro::Task<WriteResult> commitOne(WriteBatch batch)
{
    auto pending = batch.commit();
    const auto results = co_await pending;
    if (results.size() != 1)
        throw ResponseFormatError(QStringLiteral("commit: expected one write result, got %1").arg(results.size()));
    co_return results.front();
}

} // namespace

DocumentReference::DocumentReference(Firestore firestore, QualifiedResourcePath path)
    : firestore_(std::move(firestore)), path_(std::move(path))
{ }

QString DocumentReference::id() const
{
    return path_.id().value_or(QString());
}

QString DocumentReference::formattedName() const
{
    return path_.toQualifiedResourcePath(firestore_.projectId(), firestore_.databaseId()).formattedName();
}

nlohmann::ordered_json DocumentReference::toProto() const
{
    Json out = Json::object();
    out["referenceValue"] = formattedName().toStdString();
    return out;
}

QCoro::Task<std::vector<CollectionReference>> DocumentReference::listCollections(async::CancelToken cancel) const
{
    return listCollectionsOf(*this, std::move(cancel));
}

QCoro::Task<WriteResult> DocumentReference::set(DocumentData data, std::optional<QString> lastUpdateTime) const
{
    WriteBatch batch(firestore_);
    batch.set(*this, std::move(data), std::move(lastUpdateTime));
    return commitOne(std::move(batch));
}

QCoro::Task<WriteResult> DocumentReference::delete_() const
{
    WriteBatch batch(firestore_);
    batch.delete_(*this);
    return commitOne(std::move(batch));
}

} // namespace vantrel
