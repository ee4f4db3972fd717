#pragma once
// The collection a project's browser shows, without any widget: it owns the
// query state (collection, filter, order, page, the loaded documents and
// their generation), the grid rows made of those documents, the count of the
// query's documents on the server, and the requests behind all of them:
// batches, counts and the reads of saved documents. The data tab and its
// views only draw what it holds and tell it what the user asked for.
//
// Loads and counts run in task slots: a new query's batch or count cancels
// the one of the query before (its request is aborted), and destroying the
// controller ends them all. Documents read again after a save replace only
// rows of the same query that are not newer than what was read.
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/firestore.h"
#include "core/task_slot.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/firestore_query_state.h"

namespace vantrel {

class FirestoreBrowser : public QObject {
    Q_OBJECT
public:
    // Without a database (a key that cannot be used) nothing is ever asked for.
    explicit FirestoreBrowser(std::optional<Firestore> firestore, QObject* parent = nullptr);
    ~FirestoreBrowser() override;

    const FirestoreQueryState& state() const { return state_; }
    const std::optional<Firestore>& firestore() const { return firestore_; }

    // Whether the collection on screen is queried at all (the users view and
    // the database root are not).
    void setQueryable(bool on) { queryable_ = on; }

    // Shows the collection at `path`: its filter is cleared; another
    // collection starts unsorted, the same one keeps its order.
    void open(const QString& path);
    // The filter of the next query, without starting it (edits of the filter panel).
    void setFilter(nlohmann::ordered_json filter) { state_.setFilter(std::move(filter)); }
    // Replaces the filter and starts the query afresh in the current order.
    void applyFilter(nlohmann::ordered_json filter);
    // Starts the query afresh in `sort` (none: the server's order).
    void refresh(std::optional<CollectionSort> sort);
    // The grid moved to `page`; with `loadData` (its last loaded page, or one
    // beyond) the next batch is read.
    void changePage(int page, bool loadData);

    // The grid rows of the loaded documents: rows of a further batch are
    // added to those made before; the cells are made when first shown.
    const CollectionGridData& gridData();

    // The count of the query on screen: what the server counted, whether a
    // count is on its way, and why the last one failed.
    const std::optional<qint64>& total() const { return total_; }
    bool counting() const { return counting_; }
    const QString& countFailure() const { return countFailure_; }
    // The total once known (counted, or every document loaded); none else.
    std::optional<qint64> knownTotal() const;
    // Counts the query on screen again (a view of it was made anew), unless
    // a count of it is on its way.
    void recount();

    // Reads the saved documents `ids` of `collectionPath` again so that their
    // rows show what is stored (only rows of the query on screen).
    void rereadSaved(const QString& collectionPath, const QStringList& ids);
    // Reads one document again; `read` gets it (none when it no longer
    // exists), after its row, if loaded, was replaced.
    void rereadOne(const QString& collectionPath, const QString& id);

    // Frees the documents a reload let go (see FirestoreQueryState::releaseRetired).
    void releaseRetired() { state_.releaseRetired(); }

    // Batch replies handled so far, applied, failed or dropped as stale.
    int batchesFinished() const { return batchesFinished_; }
    // Re-reads that have ended.
    int rereadsFinished() const { return rereadsFinished_; }

signals:
    // A query began: the rows shown are the previous query's until it answers.
    void loadingStarted();
    // A batch was applied or failed (`further`: not the query's first one).
    void batchShown(bool further);
    // A batch failed with `message`; the rows stay as the state says.
    void batchFailed(const QString& message, bool further);
    // The page asked for changed (its rows may still be loading).
    void pageChanged();
    // The count, counting or count failure changed.
    void countChanged();
    // Loaded documents were replaced in place by those read again.
    void documentsReplaced();
    // A read again failed (`afterSave`: the read of saved documents).
    void rereadFailed(const QString& message, bool afterSave);
    // The document read by rereadOne (none: it no longer exists).
    void documentRead(const QString& collectionPath, const QString& id,
        const std::optional<vantrel::RunQueryResponseElement>& element);

private:
    void load(FirestoreQueryState::Batch batch);
    void applyBatch(const FirestoreQueryState::Batch& batch, std::vector<RunQueryResponseElement> elements);
    void applyFailure(const FirestoreQueryState::Batch& batch, const QString& message);
    // After the first batch of a query (or its failure): counts it unless
    // the loaded documents are all of it.
    void countShownQuery();
    // Replaces loaded rows with `fresh` read at generation `generation`.
    void replaceRead(quint64 generation, const QString& path, const std::vector<RunQueryResponseElement>& fresh);
    void resetGrid();

    std::optional<Firestore> firestore_;
    FirestoreQueryState state_;
    bool queryable_ = true;

    CollectionGridData grid_;
    // The documents of grid_: documents()[0, formatted_).
    size_t formatted_ = 0;

    std::optional<qint64> total_;
    bool counting_ = false;
    QString countFailure_;
    // The query generation whose count was asked for (or not needed).
    quint64 countedQuery_ = 0;

    int batchesFinished_ = 0;
    int rereadsFinished_ = 0;

    // The batch on its way, and the count.
    async::TaskSlot loads_;
    async::TaskSlot count_;
    // Reads again that nothing replaces end with the controller.
    async::TaskSlot lifetime_;
    async::CancelToken alive_;
};

} // namespace vantrel
