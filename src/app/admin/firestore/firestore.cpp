#include "admin/firestore/firestore.h"

#include <QRegularExpression>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/write_batch.h"

namespace vantrel {

struct Firestore::Impl {
    Impl(FirebaseAdminApp app, QString databaseId) : app(std::move(app)), databaseId(std::move(databaseId)) { }
    FirebaseAdminApp app;
    QString databaseId;
    std::shared_ptr<FirestoreHttpClient> client;
    std::unique_ptr<Serializer> serializer;
};

bool isValidDatabaseId(const QString& databaseId)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9-]{2,61}[a-z0-9]")));
    return databaseId == kDefaultDatabaseId || pattern.match(databaseId).hasMatch();
}

Firestore::Firestore(FirebaseAdminApp app, QString databaseId)
    : DBHelper(VantrelWorkspace::PERSONAL)
{
    if (!isValidDatabaseId(databaseId))
        throw ArgumentError::withText(QStringLiteral("databaseId"),
            QStringLiteral("not a database id (\"(default)\", or 4 to 63 lowercase letters, digits and hyphens "
                           "starting with a letter)"),
            databaseId);
    d_ = std::make_shared<Impl>(std::move(app), std::move(databaseId));
}

const FirebaseAdminApp& Firestore::app() const
{
    return d_->app;
}

QString Firestore::projectId() const
{
    return d_->app.projectId;
}

QString Firestore::databaseId() const
{
    return d_->databaseId;
}

QString Firestore::formattedDatabaseName() const
{
    return QStringLiteral("projects/") + d_->app.projectId + QStringLiteral("/databases/") + d_->databaseId;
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
    return CollectionReference(*this, QueryOptions::forCollectionQuery(path.toQualifiedResourcePath(projectId(), databaseId())));
}

DocumentReference Firestore::doc(const QString& documentPath) const
{
    validateResourcePath(QStringLiteral("documentPath"), documentPath);
    const ResourcePath path = ResourcePath::root().append(documentPath);
    requireDocumentPath(documentPath, path.isDocument());
    return DocumentReference(*this, path.toQualifiedResourcePath(projectId(), databaseId()));
}

WriteBatch Firestore::batch() const
{
    return WriteBatch(*this);
}

namespace {

// One batchGet of the given document names; `namesOnly` asks for no fields
// (the mask names a field no document can hold: Firestore reserves names of
// the form __x__).
QCoro::Task<std::vector<BatchGetElement>> batchGet(
    std::shared_ptr<FirestoreHttpClient> client, QString database, nlohmann::ordered_json names, bool namesOnly)
{
    std::vector<BatchGetElement> out;
    if (names.empty()) co_return out;
    const QString path = QStringLiteral("v1/") + encodeFullUri(database) + QStringLiteral("/documents:batchGet");
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["documents"] = std::move(names);
    if (namesOnly) body["mask"] = nlohmann::ordered_json{{"fieldPaths", nlohmann::ordered_json::array({"__name__"})}};
    auto pending = client->requestBytes("POST", path, {}, std::move(body));
    const QByteArray reply = co_await pending;
    co_return decodeBatchGetReply(reply);
}

} // namespace

QCoro::Task<std::vector<BatchGetElement>> Firestore::getAll(std::vector<QString> documentPaths) const
{
    // Paths are checked (and made names) before anything is sent.
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const QString& path : documentPaths) names.push_back(doc(path).formattedName().toStdString());
    return batchGet(client(), formattedDatabaseName(), std::move(names), false);
}

QCoro::Task<std::vector<QString>> Firestore::existingDocuments(std::vector<QString> documentPaths) const
{
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const QString& path : documentPaths) names.push_back(doc(path).formattedName().toStdString());
    return [](std::shared_ptr<FirestoreHttpClient> client, QString database,
               nlohmann::ordered_json names) -> QCoro::Task<std::vector<QString>> {
        std::vector<QString> out;
        auto pending = batchGet(client, database, std::move(names), true);
        const std::vector<BatchGetElement> elements = co_await pending;
        const QString root = database + QStringLiteral("/documents/");
        for (const auto& element : elements) {
            if (!element.found || !element.found->document || !element.found->document->name) continue;
            const QString& name = *element.found->document->name;
            if (name.startsWith(root)) out.push_back(name.mid(root.size()));
        }
        co_return out;
    }(client(), formattedDatabaseName(), std::move(names));
}

QCoro::Task<std::vector<WriteResult>> Firestore::commitWrites(
    std::shared_ptr<const nlohmann::ordered_json> writes) const
{
    return [](std::shared_ptr<FirestoreHttpClient> client, QString database,
               std::shared_ptr<const nlohmann::ordered_json> writes) -> QCoro::Task<std::vector<WriteResult>> {
        const QString path = QStringLiteral("v1/") + encodeFullUri(database) + QStringLiteral("/documents:commit");
        nlohmann::ordered_json request = nlohmann::ordered_json::object();
        request["writes"] = *writes;
        auto pending = client->request("POST", path, {}, std::move(request));
        const auto reply = co_await pending;
        co_return decodeCommitReply(reply);
    }(client(), formattedDatabaseName(), std::move(writes));
}

QCoro::Task<std::vector<CollectionReference>> Firestore::listCollections(async::CancelToken cancel) const
{
    return DocumentReference(*this, ResourcePath::root().toQualifiedResourcePath(projectId(), databaseId()))
        .listCollections(std::move(cancel));
}

QCoro::Task<std::vector<DatabaseListing>> Firestore::listDatabases(async::CancelToken cancel) const
{
    return [](std::shared_ptr<FirestoreHttpClient> client, QString project,
               async::CancelToken cancel) -> QCoro::Task<std::vector<DatabaseListing>> {
        const QString path = QStringLiteral("v1/projects/") + encodePathSegment(project) + QStringLiteral("/databases");
        auto pending = client->request("GET", path, {}, std::nullopt, std::move(cancel));
        const std::optional<nlohmann::ordered_json> reply = co_await pending;
        std::vector<DatabaseListing> out;
        if (!reply || !reply->is_object() || !reply->contains("databases")) co_return out;
        const auto& list = (*reply)["databases"];
        if (!list.is_array()) throw ResponseFormatError(QStringLiteral("the databases list is not a list"));
        for (const auto& db : list) {
            if (!db.is_object() || !db.contains("name") || !db["name"].is_string()) continue;
            const QString name = QString::fromStdString(db["name"].get<std::string>());
            const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
            auto text = [&](const char* member) {
                return db.contains(member) && db[member].is_string() ? QString::fromStdString(db[member].get<std::string>())
                                                                     : QString();
            };
            out.push_back(DatabaseListing{name.mid(slash + 1), text("type"), text("locationId")});
        }
        co_return out;
    }(client(), projectId(), std::move(cancel));
}

} // namespace vantrel
