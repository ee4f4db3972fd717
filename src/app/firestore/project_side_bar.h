#pragma once
// The left-hand column of an open Firebase project: the project id with a
// refresh button, and a tree with "Authentication" and "Firestore" whose
// collections, documents with sub-collections and sub-collections are listed
// on demand. A click on a node is reported with nodeClicked.
//
// Children are loaded at most once at a time per node: a second load asked
// for while one runs waits for that one. At most kMaxListings listings are on
// their way at once; the others wait their turn. Once the sidebar is gone, the
// listings on their way are aborted and no new listing starts.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "admin/firestore/firestore.h"
#include "core/task_slot.h"
#include "core/limiter.h"
#include "firestore/firebase_list.h"

class QLabel;
class QToolButton;

namespace vantrel {

class FirebaseTreeModel;
class TreeRowView;

class ProjectSideBar : public QWidget {
    Q_OBJECT
public:
    ProjectSideBar(Firestore firestore, QString selectedPath, QWidget* parent = nullptr);
    ~ProjectSideBar() override;

    static constexpr int kWidth = 250;
    // Listings on their way at once, over the whole tree.
    static constexpr int kMaxListings = 6;

    // Reloads the top-level collections (nothing while they are loading).
    void refreshData();
    // A collection made in this window: a new top-level one joins the tree
    // at once (at the end, until the next refresh sorts it in).
    void showCollection(const QString& path);
    // Loads the children of `node` when it has none yet (one load at a time
    // per node); childrenLoaded tells when it has ended.
    void fetchChildren(FirebaseListPtr node);
    // A click on a node: reports it, selects it, loads what lies below it.
    void onTileClicked(FirebaseListPtr node);

    bool isLoading() const { return loading_; }
    // Whether a children load of `node` is running.
    bool isFetching(const FirebaseList* node) const { return loads_.contains(node); }
    QString selectedPath() const;
    const FirebaseListPtr& authenticationNode() const { return authentication_; }
    const FirebaseListPtr& firestoreNode() const { return firestoreRoot_; }
    FirebaseTreeModel* model() const { return model_; }
    TreeRowView* tree() const { return tree_; }
    QToolButton* refreshButton() const { return refresh_; }

signals:
    // The clicked node (its children as loaded at that moment).
    void nodeClicked(const vantrel::FirebaseList& node);
    // A load of `node`'s children has ended (ok: its children are in the tree).
    void childrenLoaded(const vantrel::FirebaseList* node, bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setLoading(bool loading);
    struct Examination;
    void loadDocuments(FirebaseListPtr collection);
    void examineDocuments(const std::shared_ptr<Examination>& examination);
    void documentExamined(const std::shared_ptr<Examination>& examination, size_t index, bool ok);
    // What waits for a load of children: the examination of a document, the
    // listing below a clicked collection.
    void childrenLoadEnded(const FirebaseList* node, bool ok);
    void loadBelow(const FirebaseListPtr& node);
    void loadSubCollections(FirebaseListPtr document);
    void finishLoad(const FirebaseListPtr& node, bool ok);
    void labelClicked(const QModelIndex& index);
    void showExpansion(const FirebaseListPtr& node);

    Firestore firestore_;
    FirebaseListPtr authentication_;
    FirebaseListPtr firestoreRoot_;
    bool loading_ = false;
    // Children loads running now.
    QSet<const FirebaseList*> loads_;
    // Documents being examined, by node: their examination and index in it.
    QHash<const FirebaseList*, std::pair<std::shared_ptr<Examination>, size_t>> examined_;
    // Clicked collections whose children are listed in turn once they are loaded.
    QHash<const FirebaseList*, FirebaseListPtr> listBelow_;
    // Collections made in this window while the top level was being listed.
    QStringList madeWhileListing_;
    // The listings on their way at once; those a click waits for go first.
    async::Limiter listings_{kMaxListings};
    bool pressOnArrow_ = false;
    // The listings on their way end with the sidebar (their requests are aborted).
    async::TaskSlot lifetime_;
    async::CancelToken alive_ = lifetime_.renew();

    FirebaseTreeModel* model_;
    TreeRowView* tree_;
    QToolButton* refresh_;
};

} // namespace vantrel
