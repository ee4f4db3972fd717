#pragma once
// The view of one open Firebase project: the project sidebar on the left and,
// on the right, what the selected node calls for: the documents of a
// collection (grid or JSON, 200 fetched at a time, 100 rows a page), the card
// that starts a new collection at the database root, the document forms, or
// the project's users. Owns the project's admin client while it is open.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include <nlohmann/json.hpp>

#include "admin/auth/auth.h"
#include "admin/firestore/firestore.h"
#include "core/creds.h"
#include "firestore/collection_data_tabs.h"
#include "firestore/firebase_list.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/create_collection.h"
#include "firestore_model/firestore_browser.h"
#include "firestore_model/firestore_query_state.h"

class QLabel;
class QVBoxLayout;

namespace vantrel {

class CollectionTableController;
class ProjectSideBar;

enum class FirestoreView { DATA_VIEW, ADD_COLLECTION, ADD_DOCUMENT, EDIT_DOCUMENT };

class FirestoreDataTab : public QWidget {
    Q_OBJECT
public:
    explicit FirestoreDataTab(FirebaseAdminCreds creds, QWidget* parent = nullptr);
    // The browser of one named database of the project.
    FirestoreDataTab(FirebaseAdminCreds creds, const QString& databaseId, QWidget* parent = nullptr);
    ~FirestoreDataTab() override;

    // What the sidebar reports: a collection or the root becomes the
    // collection on screen (filter cleared, order kept); a document is ignored.
    void onNodeClicked(const FirebaseList& node);
    // Starts the query afresh in `collectionSort` (none: the server's order).
    void refreshData(std::optional<CollectionSort> collectionSort = std::nullopt);
    // Replaces the filter and starts the query afresh in the current order.
    void applyFilter(nlohmann::ordered_json filter);
    // The grid moved to `page`; on its last page (`loadData`) the next batch is fetched.
    void changePage(int page, bool loadData);
    // Opens the edit form for the loaded element at `element` (only while
    // the loaded documents are those of the collection on screen).
    void editDocument(int element);
    // One stored value as a field of the edit form, with `parent` as its document.
    std::shared_ptr<CreateDocumentField> getEditDocument(
        const QString& name, CreateDocument* parent, const nlohmann::ordered_json& value) const;

    const FirestoreQueryState& state() const { return browser_->state(); }
    // What the collection view shows and the requests behind it.
    FirestoreBrowser* browser() const { return browser_; }
    FirestoreView view() const { return view_; }
    DocumentType selectedType() const { return selectedType_; }
    const std::optional<Firestore>& firestore() const { return firestore_; }
    const std::optional<Auth>& auth() const { return auth_; }
    // Why the admin client could not be made (a bad key); empty when it was.
    const QString& startError() const { return startError_; }
    CollectionTableController* tableController() const { return tableController_; }
    ProjectSideBar* sideBar() const { return sideBar_; }
    // The right-hand area's current content.
    QWidget* firebaseAppBase() const { return content_; }
    CollectionDataTabs* dataTabs() const { return dataTabs_; }
    // The document being edited (its index among the loaded elements).
    std::optional<int> editElement() const { return editElement_; }
    // The collection the edit form writes to.
    const QString& editPath() const { return editPath_; }
    // What the edit form was given.
    const std::optional<CreateCollection>& editCollection() const { return editCollection_; }
    // Batch replies handled so far, applied, failed or dropped as stale.
    int batchesFinished() const { return browser_->batchesFinished(); }
    // Re-reads after a save (or a reload of the form) that have ended.
    int rereadsFinished() const { return browser_->rereadsFinished(); }

private:
    void openEditForm(const QueryDocument& document, const QString& collectionPath);
    // "Reload document" of the edit form: the stored document, in a new form.
    void showReread(const QString& path, const QString& id, const std::optional<RunQueryResponseElement>& element);
    void batchShown(bool further);
    void releaseRetiredSoon();
    void redraw();
    QWidget* collectionArea(QWidget* parent);
    void fillCollectionArea();
    QWidget* rootArea(QWidget* parent);
    QWidget* formArea(QWidget* parent);
    QWidget* loadingText(QWidget* parent);
    // The failure of the collection on screen, with "Retry".
    QWidget* loadFailureView(QWidget* parent, const QString& message);
    void openFilters();

    FirebaseAdminCreds creds_;
    std::optional<Firestore> firestore_;
    std::optional<Auth> auth_;
    QString startError_;
    DocumentType selectedType_ = DocumentType::FIRESTORE;
    FirestoreView view_ = FirestoreView::DATA_VIEW;
    std::optional<int> editElement_;
    QString editPath_;
    std::optional<CreateCollection> editCollection_;
    CollectionTableController* tableController_;
    FirestoreBrowser* browser_ = nullptr;

    QWidget* tab_ = nullptr;
    ProjectSideBar* sideBar_ = nullptr;
    QVBoxLayout* rightLayout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<CollectionDataTabs> dataTabs_;
    // The parts of the collection area that change from one query to the next.
    struct CollectionArea {
        QPointer<QWidget> area;
        QVBoxLayout* layout = nullptr;
        QLabel* path = nullptr;
        QWidget* loading = nullptr;
        QWidget* error = nullptr;
    } collection_;
};

} // namespace vantrel
