#pragma once
// The sidebar's tree of FirebaseList nodes as an item model. The nodes are
// updated in place (children appended, the Firestore root's children
// replaced), so a view over the model keeps its scroll position and its open
// nodes while listings arrive.
//
// A node is "in the tree" once it hangs below one of the roots; nodes built
// away from the tree (a document whose sub-collections are being listed) are
// filled freely and enter the tree with everything below them.
#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <vector>

#include "firestore/firebase_list.h"

namespace vantrel {

class FirebaseTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    FirebaseTreeModel(std::vector<FirebaseListPtr> roots, QObject* parent = nullptr);

    const std::vector<FirebaseListPtr>& roots() const { return roots_; }
    bool contains(const FirebaseList* node) const { return places_.contains(node); }
    // The node of `index` (null for an invalid index).
    FirebaseListPtr nodeAt(const QModelIndex& index) const;
    // The index of a node in the tree; invalid when it is not in the tree.
    QModelIndex indexOf(const FirebaseList* node) const;
    // The first node in the tree with this path, depth first.
    FirebaseListPtr findByPath(const QString& path) const;

    // Appends `children` to `parent`'s children (rows are inserted when
    // `parent` is in the tree).
    void appendChildren(const FirebaseListPtr& parent, std::vector<FirebaseListPtr> children);
    // Gives `parent` a new empty list of children; the old ones leave the tree.
    void clearChildren(const FirebaseListPtr& parent);

    // The row whose node has this path is highlighted.
    void setSelectedPath(const QString& path);
    QString selectedPath() const { return selectedPath_; }
    // A spinner beside the node's label.
    void setBusy(const FirebaseList* node, bool busy);
    bool isBusy(const FirebaseList* node) const { return busy_.contains(node); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Place {
        FirebaseList* parent = nullptr; // null for a root
        int row = 0;
    };
    void attach(FirebaseList* node, FirebaseList* parent, int row);
    void detach(const FirebaseList* node);
    void emitRowChanged(const FirebaseList* node, const QList<int>& roles);

    std::vector<FirebaseListPtr> roots_;
    QHash<const FirebaseList*, Place> places_;
    QString selectedPath_;
    QSet<const FirebaseList*> busy_;
};

} // namespace vantrel
