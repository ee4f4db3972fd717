#include "firestore_model/firestore_query_state.h"

#include "firestore_model/collection_grid_data.h"

namespace vantrel {

FirestoreQueryState::Batch FirestoreQueryState::refresh(std::optional<CollectionSort> sort)
{
    // A refresh that begins while another is loading keeps the list that was last shown.
    if (!isLoading_ || generation_ == 0) {
        if (!previousDocuments_.empty()) retired_.push_back(std::move(previousDocuments_));
        previousDocuments_ = std::move(documents_);
        // A further batch still on its way never arrives for this list.
        previousOffset_ = batchInFlight_ ? offset_ - kBatchSize : offset_;
        previousPage_ = currentPage_;
    }
    if (!documents_.empty()) retired_.push_back(std::move(documents_));
    documents_.clear();
    offset_ = 0;
    currentPage_ = 1;
    isLoading_ = true;
    collectionSort_ = std::move(sort);
    batchInFlight_ = false;
    return Batch{++generation_, 0};
}

std::optional<FirestoreQueryState::Batch> FirestoreQueryState::changePage(int page, bool loadData)
{
    currentPage_ = page;
    if (!loadData || batchInFlight_ || isLoading_) return std::nullopt;
    offset_ += kBatchSize;
    batchInFlight_ = true;
    return Batch{generation_, offset_};
}

bool FirestoreQueryState::applyBatch(const Batch& batch, std::vector<RunQueryResponseElement> elements)
{
    if (batch.generation != generation_) return false;
    if (documents_.empty()) {
        documents_ = std::move(elements);
    } else {
        documents_.insert(
            documents_.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    }
    if (batch.offset > 0) batchInFlight_ = false;
    isLoading_ = false;
    return true;
}

bool FirestoreQueryState::applyFailure(const Batch& batch)
{
    if (batch.generation != generation_) return false;
    if (batch.offset == 0) {
        documents_ = previousDocuments_;
        offset_ = previousOffset_;
        currentPage_ = previousPage_;
    } else {
        offset_ = batch.offset - kBatchSize;
        batchInFlight_ = false;
    }
    isLoading_ = false;
    return true;
}

int FirestoreQueryState::pageCount() const
{
    int rows = documentCount(documents_);
    return rows <= 0 ? 0 : (rows + kPageSize - 1) / kPageSize;
}

} // namespace vantrel
