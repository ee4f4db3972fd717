#include "firestore_model/firestore_query_state.h"

#include <algorithm>
#include <unordered_map>

#include "firestore_model/collection_grid_data.h"

namespace vantrel {

namespace {

// Whether the update time `read` is before `loaded` (both as the service
// writes them: "yyyy-MM-ddTHH:mm:ss[.fraction]Z" in UTC). Times that are
// not of that form are never before anything.
bool updatedBefore(const std::optional<QString>& read, const std::optional<QString>& loaded)
{
    constexpr qsizetype kSeconds = 19; // "yyyy-MM-ddTHH:mm:ss"
    if (!read || !loaded || read->size() <= kSeconds || loaded->size() <= kSeconds) return false;
    const auto fraction = [](const QString& time) {
        // The digits after the point, to the nanosecond.
        QString digits = time.mid(kSeconds, time.size() - kSeconds - 1);
        if (digits.startsWith(QLatin1Char('.'))) digits.remove(0, 1);
        return digits.leftJustified(9, QLatin1Char('0'), true);
    };
    const int seconds = QStringView(*read).left(kSeconds).compare(QStringView(*loaded).left(kSeconds));
    if (seconds != 0) return seconds < 0;
    return fraction(*read) < fraction(*loaded);
}

} // namespace

void FirestoreQueryState::setCollectionPath(QString path)
{
    if (path == collectionPath_) return;
    collectionPath_ = std::move(path);
    // A sort or filter of one collection means nothing for another: its
    // documents without the sort field would silently be left out.
    collectionSort_.reset();
    filter_ = nlohmann::ordered_json::object();
}

FirestoreQueryState::Batch FirestoreQueryState::refresh(std::optional<CollectionSort> sort)
{
    // A refresh that begins while another is loading keeps the list that was last shown.
    if (!isLoading_ || generation_ == 0) {
        if (!previousDocuments_.empty()) retired_.push_back(std::move(previousDocuments_));
        previousDocuments_ = std::move(documents_);
        previousQuery_ = documentsQuery_;
        previousRead_ = generation_ > 0 && !loadFailure_;
        previousExhausted_ = exhausted_;
        previousOffset_ = offset_;
        previousPage_ = currentPage_;
    }
    if (!documents_.empty()) retired_.push_back(std::move(documents_));
    documents_.clear();
    offset_ = 0;
    currentPage_ = 1;
    exhausted_ = false;
    isLoading_ = true;
    collectionSort_ = std::move(sort);
    loadingQuery_ = FirestoreQuery{collectionPath_, filter_, collectionSort_};
    batchInFlight_ = false;
    loadFailure_.reset();
    moreFailure_.reset();
    queryFailure_.reset();
    return Batch{++generation_, 0};
}

std::optional<FirestoreQueryState::Batch> FirestoreQueryState::changePage(int page, bool loadData)
{
    currentPage_ = page;
    if (!loadData || batchInFlight_ || isLoading_ || loadFailure_ || exhausted_) return std::nullopt;
    const int loaded = documentCount(documents_);
    // The rows of the page, in whole batches.
    const int missing = page * kPageSize - loaded;
    const int limit = std::clamp((missing + kBatchSize - 1) / kBatchSize * kBatchSize, kBatchSize, kMaxCatchUp);
    offset_ = loaded;
    batchInFlight_ = true;
    return Batch{generation_, offset_, limit};
}

std::optional<FirestoreQueryState::Batch> FirestoreQueryState::continueToPage()
{
    if (currentPage_ * kPageSize <= documentCount(documents_)) return std::nullopt;
    return changePage(currentPage_, true);
}

bool FirestoreQueryState::applyBatch(const Batch& batch, std::vector<RunQueryResponseElement> elements)
{
    if (batch.generation != generation_) return false;
    exhausted_ = documentCount(elements) < batch.limit;
    if (batch.offset == 0) {
        documents_ = std::move(elements);
        documentsQuery_ = loadingQuery_;
    } else {
        documents_.insert(
            documents_.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
        batchInFlight_ = false;
        moreFailure_.reset();
    }
    // A page asked for beyond the end (a total counted before documents
    // went) shows the last one there is.
    if (exhausted_) currentPage_ = std::clamp(currentPage_, 1, std::max(1, pageCount()));
    isLoading_ = false;
    return true;
}

bool FirestoreQueryState::applyFailure(const Batch& batch, const QString& message)
{
    if (batch.generation != generation_) return false;
    if (batch.offset > 0) {
        batchInFlight_ = false;
        moreFailure_ = message;
    } else if (previousRead_ && previousQuery_.path == collectionPath_) {
        // The same collection: its rows stay, in the order they were read.
        documents_ = previousDocuments_;
        documentsQuery_ = previousQuery_;
        collectionSort_ = previousQuery_.sort;
        offset_ = previousOffset_;
        currentPage_ = previousPage_;
        exhausted_ = previousExhausted_;
        queryFailure_ = message;
    } else {
        documents_.clear();
        documentsQuery_ = loadingQuery_;
        loadFailure_ = message;
    }
    isLoading_ = false;
    return true;
}

int FirestoreQueryState::replaceDocuments(const QString& path, const std::vector<RunQueryResponseElement>& fresh)
{
    if (path != documentsQuery_.path || isLoading_) return 0;
    std::unordered_map<QString, const RunQueryResponseElement*> byName;
    for (const auto& element : fresh)
        if (element.document && element.document->name) byName.emplace(*element.document->name, &element);
    int replaced = 0;
    for (auto& element : documents_) {
        if (!element.document || !element.document->name) continue;
        const auto it = byName.find(*element.document->name);
        if (it == byName.end()) continue;
        // A read that answers late (after a later save was read) is older than the row.
        if (it->second->document && updatedBefore(it->second->document->updateTime, element.document->updateTime))
            continue;
        element = *it->second;
        ++replaced;
    }
    return replaced;
}

void FirestoreQueryState::stopLoading()
{
    isLoading_ = false;
    documentsQuery_ = loadingQuery_;
}

int FirestoreQueryState::pageCount() const
{
    int rows = documentCount(documents_);
    return rows <= 0 ? 0 : (rows + kPageSize - 1) / kPageSize;
}

} // namespace vantrel
