#include "firestore_model/firestore_browser.h"

#include <exception>
#include <functional>

#include <QCoro/QCoroTask>

#include "admin/firestore/collection_reference.h"
#include "core/async.h"
#include "firestore_model/collection_export.h"
#include "firestore_model/firestore_error_text.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

// One batch of a collection query.
QCoro::Task<std::vector<RunQueryResponseElement>> queryBatch(Firestore firestore, QString path, Json filter,
    std::vector<QueryOrder> orders, int offset, int limit, async::CancelToken cancel)
{
    const CollectionReference collection = firestore.collection(path);
    auto pending = collection.runQuery(filter, offset, orders, limit, cancel);
    auto elements = co_await pending;
    co_return elements;
}

// A further batch: the documents just after `cursor` in the query's full
// order (so that each document is on exactly one page and none is read only
// to be skipped).
QCoro::Task<std::vector<RunQueryResponseElement>> batchAfter(
    Firestore firestore, QString path, Json filter, Json orders, Json cursor, int limit, async::CancelToken cancel)
{
    const CollectionReference collection = firestore.collection(path);
    Json query = Json::object();
    if (auto where = whereOf(filter)) query["where"] = std::move(*where);
    query["orderBy"] = std::move(orders);
    query["startAt"] = std::move(cursor);
    query["limit"] = limit;
    auto pending = collection.runStructuredQuery(std::move(query), cancel);
    auto elements = co_await pending;
    co_return elements;
}

QCoro::Task<qint64> countQuery(
    Firestore firestore, QString path, Json filter, std::vector<QueryOrder> orders, async::CancelToken cancel)
{
    const CollectionReference collection = firestore.collection(path);
    auto pending = collection.count(std::move(filter), std::move(orders), cancel);
    const qint64 n = co_await pending;
    co_return n;
}

// The documents at `paths` that exist, read again.
QCoro::Task<std::vector<RunQueryResponseElement>> readFound(Firestore firestore, std::vector<QString> paths)
{
    auto pending = firestore.getAll(std::move(paths));
    std::vector<BatchGetElement> read = co_await pending;
    std::vector<RunQueryResponseElement> found;
    for (auto& element : read)
        if (element.found) found.push_back(std::move(*element.found));
    co_return found;
}

// What a request's end is handed to.
template <typename T> struct Outcome {
    std::function<void(T)> apply;
    std::function<void(const QString&)> fail;
    // The request was replaced in its slot (its owner lives on).
    std::function<void()> dropped;
};

// Awaits `task` and hands its result or its failure's text on, unless the
// work was given up meanwhile: replaced in its slot (`ticket`), or its owner
// gone (its slots destroyed, or `alive` cancelled).
template <typename T>
QCoro::Task<> settle(async::SlotTicket ticket, async::CancelToken alive, QCoro::Task<T> task, Outcome<T> outcome)
{
    QString failure;
    bool failed = false;
    try {
        T value = co_await task;
        ticket.finish();
        if (!ticket.cancelled() && !alive.cancelled()) {
            outcome.apply(std::move(value));
            co_return;
        }
    } catch (const std::exception& e) {
        failure = firestoreErrorText(e);
        failed = true;
    } catch (...) {
        failure = QStringLiteral("Unknown error");
        failed = true;
    }
    ticket.finish();
    if (alive.cancelled()) co_return;
    if (ticket.replaced()) {
        if (outcome.dropped) outcome.dropped();
    } else if (failed && !ticket.cancelled()) {
        outcome.fail(failure);
    }
}

template <typename T>
void start(async::SlotTicket ticket, async::CancelToken alive, QCoro::Task<T> task, Outcome<T> outcome)
{
    async::startDetached(settle<T>(std::move(ticket), std::move(alive), std::move(task), std::move(outcome)),
        "Firestore browser request");
}

} // namespace

FirestoreBrowser::FirestoreBrowser(std::optional<Firestore> firestore, QObject* parent)
    : QObject(parent), firestore_(std::move(firestore)), alive_(lifetime_.renew())
{
}

FirestoreBrowser::~FirestoreBrowser() = default;

void FirestoreBrowser::open(const QString& path)
{
    state_.setCollectionPath(path);
    applyFilter(Json::object());
}

void FirestoreBrowser::applyFilter(Json filter)
{
    state_.setFilter(std::move(filter));
    refresh(state_.collectionSort());
}

void FirestoreBrowser::refresh(std::optional<CollectionSort> sort)
{
    const FirestoreQueryState::Batch batch = state_.refresh(std::move(sort));
    emit loadingStarted();
    load(batch);
}

void FirestoreBrowser::changePage(int page, bool loadData)
{
    const int before = state_.currentPage();
    const std::optional<FirestoreQueryState::Batch> batch = state_.changePage(page, loadData);
    if (state_.currentPage() != before) emit pageChanged();
    if (batch) load(*batch);
}

void FirestoreBrowser::load(FirestoreQueryState::Batch batch)
{
    const QString path = state_.collectionPath();
    if (path.isEmpty() || !firestore_ || !queryable_) {
        state_.stopLoading();
        return;
    }
    const std::vector<QueryOrder> orders
        = state_.collectionSort() ? state_.collectionSort()->orders() : std::vector<QueryOrder>{};
    // A further batch goes on from the last document loaded, in the order the
    // service runs the query in; an offset only when no cursor can be made.
    std::optional<Json> cursor;
    Json fullOrders;
    if (batch.offset > 0) {
        fullOrders = exportOrders(state_.filter(), state_.collectionSort());
        for (auto it = state_.documents().rbegin(); it != state_.documents().rend() && !cursor; ++it)
            if (it->document) cursor = cursorAfter(*it->document, fullOrders);
    }
    // The batch before, if still on its way, belongs to a query given up.
    async::SlotTicket ticket(loads_);
    auto task = cursor
        ? batchAfter(*firestore_, path, state_.filter(), fullOrders, *cursor, batch.limit, ticket.token())
        : queryBatch(*firestore_, path, state_.filter(), orders, batch.offset, batch.limit, ticket.token());
    start<std::vector<RunQueryResponseElement>>(std::move(ticket), {}, std::move(task),
        {.apply = [this, batch](
                      std::vector<RunQueryResponseElement> elements) { applyBatch(batch, std::move(elements)); },
            .fail = [this, batch](const QString& message) { applyFailure(batch, message); },
            .dropped = [this] { ++batchesFinished_; }});
}

void FirestoreBrowser::applyBatch(const FirestoreQueryState::Batch& batch, std::vector<RunQueryResponseElement> elements)
{
    ++batchesFinished_;
    const int before = state_.currentPage();
    if (!state_.applyBatch(batch, std::move(elements))) return;
    const bool further = batch.offset > 0;
    if (!further) {
        resetGrid();
        countShownQuery();
    }
    emit batchShown(further);
    if (state_.currentPage() != before) emit pageChanged();
    // A page far ahead (the last one) reads on until its rows are in.
    if (const std::optional<FirestoreQueryState::Batch> next = state_.continueToPage()) load(*next);
}

void FirestoreBrowser::applyFailure(const FirestoreQueryState::Batch& batch, const QString& message)
{
    ++batchesFinished_;
    if (!state_.applyFailure(batch, message)) return;
    const bool further = batch.offset > 0;
    if (!further) {
        resetGrid();
        countShownQuery();
    }
    emit batchFailed(message, further);
    emit batchShown(further);
}

const CollectionGridData& FirestoreBrowser::gridData()
{
    const auto& documents = state_.documents();
    if (formatted_ > documents.size()) resetGrid();
    appendGridRows(grid_, documents, formatted_, state_.documentsQuery().sort);
    formatted_ = documents.size();
    return grid_;
}

void FirestoreBrowser::resetGrid()
{
    grid_ = CollectionGridData();
    formatted_ = 0;
}

std::optional<qint64> FirestoreBrowser::knownTotal() const
{
    if (total_) return total_;
    // Without a count to wait for, the loaded documents are all of them.
    if (!counting_ && countFailure_.isEmpty()) return documentCount(state_.documents());
    return std::nullopt;
}

void FirestoreBrowser::recount()
{
    if (counting_) return;
    countedQuery_ = 0;
    countShownQuery();
}

void FirestoreBrowser::countShownQuery()
{
    // A view of the rows of another collection, a failure or a load has
    // nothing to count.
    if (state_.isLoading() || state_.loadFailure()) return;
    const quint64 query = state_.generation();
    if (query != 0 && query == countedQuery_) return;
    const int loaded = documentCount(state_.documents());
    if (loaded > 0) countedQuery_ = query;
    total_.reset();
    countFailure_.clear();
    // A count on its way is of a query no longer shown.
    count_.cancel();
    // A first batch that is not full holds every document of the query.
    counting_ = firestore_ && loaded > 0 && loaded % FirestoreQueryState::kBatchSize == 0;
    emit countChanged();
    if (!counting_) return;
    const FirestoreQuery& shown = state_.documentsQuery();
    // The order is counted too: it leaves out documents without its field.
    std::vector<QueryOrder> orders = shown.sort ? shown.sort->orders() : std::vector<QueryOrder>{};
    async::SlotTicket ticket(count_);
    auto counting = countQuery(*firestore_, shown.path, shown.filter, std::move(orders), ticket.token());
    start<qint64>(std::move(ticket), {}, std::move(counting),
        {.apply =
                [this](qint64 n) {
                    counting_ = false;
                    total_ = n;
                    emit countChanged();
                },
            .fail =
                [this](const QString& message) {
                    counting_ = false;
                    countFailure_ = message;
                    emit countChanged();
                }});
}

void FirestoreBrowser::rereadSaved(const QString& collectionPath, const QStringList& ids)
{
    // Only rows on screen are read again; new documents of another query stay unread.
    if (!firestore_ || collectionPath != state_.documentsQuery().path || ids.isEmpty()) return;
    std::vector<QString> paths;
    for (const QString& id : ids) paths.push_back(collectionPath + QLatin1Char('/') + id);
    const quint64 generation = state_.generation();
    start<std::vector<RunQueryResponseElement>>({}, alive_, readFound(*firestore_, std::move(paths)),
        {.apply =
                [this, generation, collectionPath](std::vector<RunQueryResponseElement> fresh) {
                    ++rereadsFinished_;
                    replaceRead(generation, collectionPath, fresh);
                },
            .fail =
                [this](const QString& message) {
                    ++rereadsFinished_;
                    emit rereadFailed(message, true);
                }});
}

void FirestoreBrowser::rereadOne(const QString& collectionPath, const QString& id)
{
    if (!firestore_ || collectionPath.isEmpty() || id.isEmpty()) return;
    const quint64 generation = state_.generation();
    start<std::vector<RunQueryResponseElement>>({}, alive_,
        readFound(*firestore_, {collectionPath + QLatin1Char('/') + id}),
        {.apply =
                [this, generation, collectionPath, id](std::vector<RunQueryResponseElement> fresh) {
                    ++rereadsFinished_;
                    std::optional<RunQueryResponseElement> found;
                    if (!fresh.empty() && fresh.front().document) found = fresh.front();
                    if (found) replaceRead(generation, collectionPath, {*found});
                    emit documentRead(collectionPath, id, found);
                },
            .fail =
                [this](const QString& message) {
                    ++rereadsFinished_;
                    emit rereadFailed(message, false);
                }});
}

void FirestoreBrowser::replaceRead(
    quint64 generation, const QString& path, const std::vector<RunQueryResponseElement>& fresh)
{
    // Rows of a query begun after the read was asked for are newer than it.
    if (generation != state_.generation()) return;
    if (state_.replaceDocuments(path, fresh) == 0) return;
    resetGrid();
    emit documentsReplaced();
}

} // namespace vantrel
