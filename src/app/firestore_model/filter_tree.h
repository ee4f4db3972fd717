#pragma once
// The filter builder's tree without widgets: one node per filter member, data
// object and nested filter, each keyed "<KIND>_<token>", where the token names
// the object the node edits. Editing through the tree changes the filter it
// was built from; the tree only mirrors it.
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "firestore_model/query_filter.h"

namespace vantrel {

enum class FilterNodeKind { UNARY, UNARYDATA, FIELD, FIELDDATA, COMPOSITE, COMPOSITEDATA, NESTEDFILTER };

struct FilterNode;
using FilterNodePtr = std::shared_ptr<FilterNode>;

struct FilterNode {
    QString key;
    bool open = true;
    std::vector<FilterNodePtr> children;

    FilterNodeKind kind() const;
    QString token() const;
};

class FilterTree {
public:
    explicit FilterTree(QueryFilterPtr filter);

    const QueryFilterPtr& filter() const { return filter_; }
    // The UNARY, FIELD and COMPOSITE nodes of the filter.
    const std::vector<FilterNodePtr>& roots() const { return roots_; }

    // Registers `filter` and gives its three member nodes, each with its data
    // node when the member is set (nested filters included).
    std::vector<FilterNodePtr> nodes(const QueryFilterPtr& filter);
    // Sets the member of a UNARY / FIELD / COMPOSITE node to a new empty
    // object when it has none, and adds its data node.
    void addUnaryChildNode(const FilterNodePtr& node);
    void addFieldChildNode(const FilterNodePtr& node);
    void addCompositeChildNode(const FilterNodePtr& node);
    // The cross of a member node: the member becomes none and its data node goes.
    void removeMember(const FilterNodePtr& node);
    // Registers `filter` as a nested filter of the COMPOSITEDATA `node` and adds its node.
    FilterNodePtr addNestedFilter(const FilterNodePtr& node, const QueryFilterPtr& filter);
    void addNestedFilterAsync(const FilterNodePtr& node, const QueryCompositeFilter& composite);
    // "Add Nested Filter": appends a new empty filter to the composite's list.
    FilterNodePtr appendNestedFilter(const FilterNodePtr& node);
    // The cross of "Add Nested Filter": the list becomes none, its nodes go.
    void clearNestedFilters(const FilterNodePtr& node);
    // The cross of a NESTEDFILTER node: out of its composite's list and of the tree.
    void removeNestedFilter(const FilterNodePtr& node);

    // The objects a node edits (null when its token is not registered).
    QueryFilterPtr filterOf(const FilterNodePtr& node) const;
    std::shared_ptr<QueryUnaryFilter> unaryOf(const FilterNodePtr& node) const;
    std::shared_ptr<QueryFieldFilter> fieldOf(const FilterNodePtr& node) const;
    std::shared_ptr<QueryCompositeFilter> compositeOf(const FilterNodePtr& node) const;
    // Whether the member a UNARY / FIELD / COMPOSITE node edits is set.
    bool memberSet(const FilterNodePtr& node) const;
    // The node of that key, wherever it is.
    FilterNodePtr find(const QString& key) const;
    int registeredTokens() const { return int(objects_.size()); }

private:
    using Object = std::variant<QueryFilterPtr, std::shared_ptr<QueryUnaryFilter>, std::shared_ptr<QueryFieldFilter>,
        std::shared_ptr<QueryCompositeFilter>>;
    QString registerObject(Object object);
    FilterNodePtr dataNode(FilterNodeKind kind, Object object);
    void forget(const FilterNodePtr& node);
    FilterNodePtr parentOf(const FilterNodePtr& node) const;

    QueryFilterPtr filter_;
    std::vector<FilterNodePtr> roots_;
    QHash<QString, Object> objects_;
    QHash<QString, QString> parents_; // nested filter token -> COMPOSITEDATA token
    quint64 next_ = 0;
};

QString filterNodeKindName(FilterNodeKind kind);

} // namespace vantrel
