/*
 * Presents a tree of shared FirebaseList nodes as a one-column Qt item model. Each index carries a
 * raw node pointer, and places_ records the parent and row of every attached node, since the nodes
 * have no link upwards. appendChildren and clearChildren change a node's children and places_
 * together, between Qt's begin and end calls, so the two must not be changed separately. The
 * selected path and busy marks live in the model, not in the nodes, and reach the view as roles
 * through emitRowChanged.
 */
#include "firestore/firebase_tree_model.h"

#include <QColor>
#include <QFont>
#include <QIcon>

#include "core/visible_text.h"
#include "firestore/browser_icons.h"
#include "ui/common_ui.h"
#include "widgets/tree_row_view.h"

namespace vantrel {

namespace {

constexpr int kIconSize = 14;

QIcon iconOf(const FirebaseList& node)
{
    // An icon set on the node wins over the one for its type.
    if (node.icon) return tintedIcon(*node.icon, Qt::white, kIconSize);
    switch (node.documentType) {
    case DocumentType::FIREAUTH:
        return browserIcon(BrowserIcon::PEOPLE, Qt::white, kIconSize);
    case DocumentType::FIRESTORE:
        return browserIcon(BrowserIcon::DATABASE, Qt::white, kIconSize);
    case DocumentType::COLLECTION:
        return browserIcon(BrowserIcon::COLLECTION, Qt::white, kIconSize);
    case DocumentType::DOCUMENT:
        return browserIcon(BrowserIcon::DATA_OBJECT, Qt::white, kIconSize);
    }
    return {};
}

// The style's pointSize is applied as pixels, so a node without a style gets 14 pixels, not bold.
QFont fontOf(const FirebaseList& node)
{
    const FirebaseListTextStyle style = node.textStyle.value_or(FirebaseListTextStyle{});
    QFont font;
    font.setPixelSize(style.pointSize);
    font.setBold(style.bold);
    return font;
}

} // namespace

FirebaseTreeModel::FirebaseTreeModel(std::vector<FirebaseListPtr> roots, QObject* parent)
    : QAbstractItemModel(parent), roots_(std::move(roots))
{
    for (int i = 0; i < int(roots_.size()); ++i) attach(roots_[size_t(i)].get(), nullptr, i);
}

// Registers the node and its whole subtree, so children already present when a node is added can
// be found as well.
void FirebaseTreeModel::attach(FirebaseList* node, FirebaseList* parent, int row)
{
    places_.insert(node, Place{parent, row});
    for (int i = 0; i < int(node->children.size()); ++i) attach(node->children[size_t(i)].get(), node, i);
}

// Follows the children, so it must run while they are still held. Clearing the busy mark as well
// keeps a later node at the same address from inheriting it.
void FirebaseTreeModel::detach(const FirebaseList* node)
{
    places_.remove(node);
    busy_.remove(node);
    for (const auto& child : node->children) detach(child.get());
}

FirebaseListPtr FirebaseTreeModel::nodeAt(const QModelIndex& index) const
{
    if (!index.isValid()) return nullptr;
    const auto* node = static_cast<const FirebaseList*>(index.internalPointer());
    // The pointer is looked up as a key before anything reads through it, so an index left over
    // from a removed node gives null. The shared pointer comes from the sibling list because the
    // index holds just a raw one.
    const auto place = places_.constFind(node);
    if (place == places_.constEnd()) return nullptr;
    const auto& siblings = place->parent ? place->parent->children : roots_;
    return siblings.at(size_t(place->row));
}

QModelIndex FirebaseTreeModel::indexOf(const FirebaseList* node) const
{
    // A node outside the tree gives an invalid index, which Qt also uses for the root, so callers
    // that insert or remove rows check membership first.
    const auto place = places_.constFind(node);
    if (place == places_.constEnd()) return {};
    return createIndex(place->row, 0, const_cast<FirebaseList*>(node));
}

FirebaseListPtr FirebaseTreeModel::findByPath(const QString& path) const
{
    // Reversed because the stack is read from its end. With roots A and B, and children a1 and a2
    // under A, the visit order is A, a1, a2, B; the first node with the path is returned.
    std::vector<FirebaseListPtr> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
        FirebaseListPtr node = std::move(stack.back());
        stack.pop_back();
        if (node->path == path) return node;
        stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    }
    return nullptr;
}

void FirebaseTreeModel::appendChildren(const FirebaseListPtr& parent, std::vector<FirebaseListPtr> children)
{
    if (children.empty()) return;
    const QModelIndex parentIndex = indexOf(parent.get());
    // With 2 children present and 3 added, first is 2 and last is 2 + 3 - 1 = 4, both inclusive as
    // Qt expects.
    const int first = int(parent->children.size());
    const int last = first + int(children.size()) - 1;
    // A load may finish after its node has left the tree. The children are then stored in the node
    // without places or signals; an invalid parent index would announce them as top-level rows.
    const bool shown = contains(parent.get());
    if (shown) beginInsertRows(parentIndex, first, last);
    for (auto& child : children) parent->children.push_back(std::move(child));
    // The places must be filled before endInsertRows, because views then ask for the new rows and
    // their parents.
    if (shown) {
        for (int i = first; i <= last; ++i) attach(parent->children[size_t(i)].get(), parent.get(), i);
        endInsertRows();
    }
    // The arrow appears with the first children.
    if (shown && first == 0) emitRowChanged(parent.get(), {});
}

void FirebaseTreeModel::clearChildren(const FirebaseListPtr& parent)
{
    const bool shown = contains(parent.get());
    // An empty list also stops here, since the last row below would be -1.
    if (!shown || parent->children.empty()) {
        parent->children = {};
        return;
    }
    beginRemoveRows(indexOf(parent.get()), 0, int(parent->children.size()) - 1);
    // Done before the list is cleared, which can destroy the children.
    for (const auto& child : parent->children) detach(child.get());
    parent->children = {};
    endRemoveRows();
    // Repaints the parent, whose arrow goes with its last child.
    emitRowChanged(parent.get(), {});
}

void FirebaseTreeModel::setSelectedPath(const QString& path)
{
    if (path == selectedPath_) return;
    // Both paths are needed: the row with the old one loses its highlight and the row with the new
    // one gains it. selectedPath_ is set before the signals because data() compares against it.
    const QString before = selectedPath_;
    selectedPath_ = path;
    for (auto it = places_.constBegin(); it != places_.constEnd(); ++it)
        if (it.key()->path == before || it.key()->path == path) emitRowChanged(it.key(), {TreeRowRoles::Highlighted});
}

void FirebaseTreeModel::setBusy(const FirebaseList* node, bool busy)
{
    // Repeating the current state causes no repaint.
    if (busy == busy_.contains(node)) return;
    if (busy) {
        busy_.insert(node);
    } else {
        busy_.remove(node);
    }
    emitRowChanged(node, {TreeRowRoles::Busy});
}

// Qt reads an empty role list as all roles changed. A node that has no place is passed over
// silently.
void FirebaseTreeModel::emitRowChanged(const FirebaseList* node, const QList<int>& roles)
{
    const QModelIndex index = indexOf(node);
    if (index.isValid()) emit dataChanged(index, index, roles);
}

QModelIndex FirebaseTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        if (row >= int(roots_.size())) return {};
        return createIndex(row, 0, roots_[size_t(row)].get());
    }
    const auto* node = static_cast<const FirebaseList*>(parent.internalPointer());
    if (row >= int(node->children.size())) return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex FirebaseTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) return {};
    const auto place = places_.constFind(static_cast<const FirebaseList*>(child.internalPointer()));
    // An invalid parent marks a top-level row, and is also the answer for a node that is no longer
    // placed.
    if (place == places_.constEnd() || !place->parent) return {};
    return indexOf(place->parent);
}

int FirebaseTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return int(roots_.size());
    // By Qt convention just column 0 has children.
    if (parent.column() != 0) return 0;
    return int(static_cast<const FirebaseList*>(parent.internalPointer())->children.size());
}

int FirebaseTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool FirebaseTreeModel::hasChildren(const QModelIndex& parent) const
{
    // Counts the children present now, so a node whose children have not been loaded shows no
    // arrow until appendChildren adds some.
    return rowCount(parent) > 0;
}

QVariant FirebaseTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const auto* node = static_cast<const FirebaseList*>(index.internalPointer());
    switch (role) {
    // Ids are drawn with their bidirectional controls made visible.
    case Qt::DisplayRole:
        return visibleText(node->label);
    case Qt::ToolTipRole:
        // The tooltip gives the full path, such as "users/u1"; a node with an empty path falls
        // back to its label.
        return visibleText(node->path.isEmpty() ? node->label : node->path);
    case Qt::DecorationRole:
        return iconOf(*node);
    case Qt::FontRole:
        return fontOf(*node);
    case Qt::ForegroundRole:
        return QColor(Qt::white);
    case TreeRowRoles::Busy:
        return busy_.contains(node);
    case TreeRowRoles::Highlighted:
        // Matched by path rather than by node, so the highlight survives when a node is replaced
        // by another with the same path.
        return node->path == selectedPath_;
    default:
        return {};
    }
}

Qt::ItemFlags FirebaseTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace vantrel
