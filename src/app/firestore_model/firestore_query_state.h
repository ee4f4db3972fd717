#pragma once
// The query state of the collection on screen, without any widget: the
// collection, filter and order of the query, the offset of the last batch,
// the page the grid shows, the documents loaded so far and the generation of
// the current query. A batch that arrives for an older generation (a reload
// began meanwhile) is dropped.
#include <QString>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "firestore_model/collection_sort.h"

namespace vantrel {

class FirestoreQueryState {
public:
    static constexpr int kBatchSize = 200;
    static constexpr int kPageSize = 100;

    // One request to make: the generation it belongs to and its offset.
    struct Batch {
        quint64 generation = 0;
        int offset = 0;
    };

    const QString& collectionPath() const { return collectionPath_; }
    void setCollectionPath(QString path) { collectionPath_ = std::move(path); }
    const nlohmann::ordered_json& filter() const { return filter_; }
    const std::optional<CollectionSort>& collectionSort() const { return collectionSort_; }
    bool isLoading() const { return isLoading_; }
    int currentPage() const { return currentPage_; }
    int offset() const { return offset_; }
    const std::vector<RunQueryResponseElement>& documents() const { return documents_; }
    const std::vector<RunQueryResponseElement>& previousDocuments() const { return previousDocuments_; }
    quint64 generation() const { return generation_; }
    bool batchInFlight() const { return batchInFlight_; }

    // The filter of the next query (an empty object: none).
    void setFilter(nlohmann::ordered_json filter) { filter_ = std::move(filter); }

    // Starts the query afresh in `sort`: keeps the shown documents as the
    // previous ones, empties the list, offset 0, page 1, a new generation.
    Batch refresh(std::optional<CollectionSort> sort);

    // The grid moved to `page`. When `loadData` is set and no further batch
    // is on its way, gives the next batch to fetch (offset + 200).
    std::optional<Batch> changePage(int page, bool loadData);

    // A batch arrived. False (nothing changed) when it is stale.
    bool applyBatch(const Batch& batch, std::vector<RunQueryResponseElement> elements);
    // A batch failed. False when it is stale. A failed reload brings back the
    // previous documents (with their offset and page); a failed further batch keeps what is loaded and
    // steps the offset back so that the next page change asks again.
    bool applyFailure(const Batch& batch);

    // Frees the documents that a reload let go (the list before the previous
    // one): refresh() keeps them, so that freeing them can wait for a quiet moment.
    void releaseRetired() { retired_.clear(); }
    bool hasRetired() const { return !retired_.empty(); }

    // Ends a reload that makes no request (no collection selected).
    void stopLoading() { isLoading_ = false; }

    // Rows ÷ 100, rounded up.
    int pageCount() const;

private:
    QString collectionPath_;
    nlohmann::ordered_json filter_ = nlohmann::ordered_json::object();
    std::optional<CollectionSort> collectionSort_;
    bool isLoading_ = false;
    int currentPage_ = 1;
    int offset_ = 0;
    std::vector<RunQueryResponseElement> documents_;
    std::vector<RunQueryResponseElement> previousDocuments_;
    std::vector<std::vector<RunQueryResponseElement>> retired_;
    int previousOffset_ = 0;
    int previousPage_ = 1;
    quint64 generation_ = 0;
    bool batchInFlight_ = false;
};

} // namespace vantrel
