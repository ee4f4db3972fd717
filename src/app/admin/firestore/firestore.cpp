#include "admin/firestore/firestore.h"

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/write_batch.h"

namespace vantrel {

struct Firestore::Impl {
    explicit Impl(FirebaseAdminApp app) : app(std::move(app)) { }
    FirebaseAdminApp app;
    std::shared_ptr<FirestoreHttpClient> client;
    std::unique_ptr<Serializer> serializer;
};

Firestore::Firestore(FirebaseAdminApp app)
    : DBHelper(VantrelWorkspace::PERSONAL), d_(std::make_shared<Impl>(std::move(app)))
{ }

const FirebaseAdminApp& Firestore::app() const
{
    return d_->app;
}

QString Firestore::projectId() const
{
    return d_->app.projectId;
}

QString Firestore::formattedDatabaseName() const
{
    return QStringLiteral("projects/") + d_->app.projectId + QStringLiteral("/databases/(default)");
}

std::shared_ptr<FirestoreHttpClient> Firestore::client() const
{
    if (!d_->client) d_->client = std::make_shared<FirestoreHttpClient>(d_->app);
    return d_->client;
}

const Serializer& Firestore::serializer() const
{
    if (!d_->serializer) d_->serializer = std::make_unique<Serializer>();
    return *d_->serializer;
}

CollectionReference Firestore::collection(const QString& collectionPath) const
{
    validateResourcePath(QStringLiteral("collectionPath"), collectionPath);
    const ResourcePath path = ResourcePath::root().append(collectionPath);
    if (!path.isCollection())
        throw ArgumentError::withText(QStringLiteral("collectionPath"),
            QStringLiteral(
                "Value for argument \"collectionPath\" must point to a collection, but was \"%1\". Your path "
                "does not contain an odd number of components.")
                .arg(collectionPath),
            collectionPath);
    return CollectionReference(*this, QueryOptions::forCollectionQuery(path.toQualifiedResourcePath(projectId())));
}

DocumentReference Firestore::doc(const QString& documentPath) const
{
    validateResourcePath(QStringLiteral("documentPath"), documentPath);
    const ResourcePath path = ResourcePath::root().append(documentPath);
    if (!path.isDocument())
        throw ArgumentError::withText(QStringLiteral("documentPath"),
            QStringLiteral("Value for argument \"documentPath\" must point to a document, but was \"%1\". Your path "
                           "does not contain an even number of components.")
                .arg(documentPath),
            documentPath);
    return DocumentReference(*this, path.toQualifiedResourcePath(projectId()));
}

WriteBatch Firestore::batch() const
{
    return WriteBatch(*this);
}

QCoro::Task<std::vector<BatchGetElement>> Firestore::getAll(std::vector<QString> documentPaths) const
{
    // Paths are checked (and made names) before anything is sent.
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const QString& path : documentPaths) names.push_back(doc(path).formattedName().toStdString());
    return [](std::shared_ptr<FirestoreHttpClient> client, QString database,
               nlohmann::ordered_json names) -> QCoro::Task<std::vector<BatchGetElement>> {
        std::vector<BatchGetElement> out;
        if (names.empty()) co_return out;
        const QString path = QStringLiteral("v1/") + encodeFullUri(database) + QStringLiteral("/documents:batchGet");
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["documents"] = std::move(names);
        std::function<QCoro::Task<std::vector<BatchGetElement>>(RestClient)> operation
            = [path, body](RestClient api) -> QCoro::Task<std::vector<BatchGetElement>> {
            const QByteArray method("POST");
            const QueryParameters none;
            auto pending = api.requestBytes(method, path, none, body);
            const QByteArray bytes = co_await pending;
            co_return decodeBatchGetReply(bytes);
        };
        auto pending = client->v1<std::vector<BatchGetElement>>(operation);
        out = co_await pending;
        co_return out;
    }(client(), formattedDatabaseName(), std::move(names));
}

QCoro::Task<std::vector<CollectionReference>> Firestore::listCollections() const
{
    return DocumentReference(*this, ResourcePath::root().toQualifiedResourcePath(projectId())).listCollections();
}

} // namespace vantrel
