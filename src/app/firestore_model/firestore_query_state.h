#pragma once
// The query state of the collection on screen, without any widget: the
// collection, filter and order of the query, the offset of the last batch,
// the page the grid shows, the documents loaded so far with the query they
// were read with, and the generation of the current query. A batch that
// arrives for an older generation (a reload began meanwhile) is dropped.
//
// The documents always belong to the query they were read with
// (documentsQuery()): a failed first batch of another collection leaves no
// rows at all, only its failure, so that nothing shown under one path is
// another path's document.
#include <QString>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "core/grid_defaults.h"
#include "firestore_model/collection_sort.h"

namespace vantrel {

// What a list of documents was read with.
struct FirestoreQuery {
    QString path;
    nlohmann::ordered_json filter = nlohmann::ordered_json::object();
    std::optional<CollectionSort> sort;
    bool operator==(const FirestoreQuery&) const = default;
};

class FirestoreQueryState {
public:
    static constexpr int kBatchSize = 200;
    static constexpr int kPageSize = kGridPageSize;
    // The most documents one request reads when a far page is asked for
    // (a multiple of the batch size): the rows up to it come in a few
    // requests, not in one batch of 200 after another.
    static constexpr int kMaxCatchUp = 5000;

    // One request to make: the generation it belongs to, its offset (the
    // documents loaded before it) and its limit.
    struct Batch {
        quint64 generation = 0;
        int offset = 0;
        int limit = kBatchSize;
    };

    const QString& collectionPath() const { return collectionPath_; }
    // Another collection starts unsorted and unfiltered; the same one keeps both.
    void setCollectionPath(QString path);
    const nlohmann::ordered_json& filter() const { return filter_; }
    const std::optional<CollectionSort>& collectionSort() const { return collectionSort_; }
    bool isLoading() const { return isLoading_; }
    int currentPage() const { return currentPage_; }
    int offset() const { return offset_; }
    const std::vector<RunQueryResponseElement>& documents() const { return documents_; }
    // The query the documents were read with.
    const FirestoreQuery& documentsQuery() const { return documentsQuery_; }
    // Whether the documents are those of the collection on screen (and not
    // of the one before, while a query loads).
    bool documentsAreShownPath() const { return !isLoading_ && documentsQuery_.path == collectionPath_; }
    const std::vector<RunQueryResponseElement>& previousDocuments() const { return previousDocuments_; }
    quint64 generation() const { return generation_; }
    bool batchInFlight() const { return batchInFlight_; }
    // Why the first batch of the collection on screen failed (no rows then).
    const std::optional<QString>& loadFailure() const { return loadFailure_; }
    // Why the last further batch failed; cleared by the next one.
    const std::optional<QString>& moreFailure() const { return moreFailure_; }
    // Why the first batch of the query asked for last failed while the rows
    // of the query before it stay on screen (they belong to that query, not
    // to the filter or order now set); cleared by the next reload.
    const std::optional<QString>& queryFailure() const { return queryFailure_; }

    // The filter of the next query (an empty object: none).
    void setFilter(nlohmann::ordered_json filter) { filter_ = std::move(filter); }

    // Starts the query afresh in `sort`: keeps the shown documents as the
    // previous ones, empties the list, offset 0, page 1, a new generation.
    Batch refresh(std::optional<CollectionSort> sort);

    // The grid moved to `page` (it may lie beyond the loaded rows: the last
    // page of the query's total). When `loadData` is set, no further batch is
    // on its way and the query has more, gives the next batch to fetch: from
    // the documents loaded so far, 200 or as many as the page needs (up to
    // kMaxCatchUp).
    std::optional<Batch> changePage(int page, bool loadData);
    // After a further batch: the next one while the page on screen still
    // lies beyond the loaded rows.
    std::optional<Batch> continueToPage();
    // Whether the last batch was short: every document of the query is loaded.
    bool exhausted() const { return exhausted_; }

    // A batch arrived. False (nothing changed) when it is stale.
    bool applyBatch(const Batch& batch, std::vector<RunQueryResponseElement> elements);
    // A batch failed with `message`. False when it is stale.
    // - A failed first batch of the same collection as the documents shown
    //   before brings those back (with their offset, page and order).
    // - A failed first batch of another collection leaves no documents and
    //   keeps the message (loadFailure).
    // - A failed further batch keeps what is loaded, keeps the message
    //   (moreFailure) and steps the offset back so that the next page change
    //   asks again.
    bool applyFailure(const Batch& batch, const QString& message = QString());

    // Documents read again (after a save) replace the loaded ones of the
    // same name, when the loaded list is of `path`, unless the loaded one
    // was updated later than the one read. Gives how many replaced.
    int replaceDocuments(const QString& path, const std::vector<RunQueryResponseElement>& fresh);

    // Frees the documents that a reload let go (the list before the previous
    // one): refresh() keeps them, so that freeing them can wait for a quiet moment.
    void releaseRetired() { retired_.clear(); }
    bool hasRetired() const { return !retired_.empty(); }

    // Ends a reload that makes no request (no collection selected).
    void stopLoading();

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
    FirestoreQuery documentsQuery_;
    // What the query being loaded asks for.
    FirestoreQuery loadingQuery_;
    std::vector<RunQueryResponseElement> previousDocuments_;
    FirestoreQuery previousQuery_;
    std::vector<std::vector<RunQueryResponseElement>> retired_;
    int previousOffset_ = 0;
    int previousPage_ = 1;
    quint64 generation_ = 0;
    bool batchInFlight_ = false;
    std::optional<QString> loadFailure_;
    // Whether the previous documents were read (not a failure's empty list).
    bool previousRead_ = false;
    std::optional<QString> moreFailure_;
    std::optional<QString> queryFailure_;
    bool exhausted_ = false;
    bool previousExhausted_ = false;
};

} // namespace vantrel
