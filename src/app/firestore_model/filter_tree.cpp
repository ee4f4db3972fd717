#include "firestore_model/filter_tree.h"

#include <algorithm>

namespace vantrel {

namespace {

const QString kSeparator = QStringLiteral("_");

QString keyOf(FilterNodeKind kind, const QString& token)
{
    return filterNodeKindName(kind) + kSeparator + token;
}

FilterNodePtr makeNode(FilterNodeKind kind, const QString& token)
{
    auto node = std::make_shared<FilterNode>();
    node->key = keyOf(kind, token);
    return node;
}

} // namespace

QString filterNodeKindName(FilterNodeKind kind)
{
    switch (kind) {
    case FilterNodeKind::UNARY:
        return QStringLiteral("UNARY");
    case FilterNodeKind::UNARYDATA:
        return QStringLiteral("UNARYDATA");
    case FilterNodeKind::FIELD:
        return QStringLiteral("FIELD");
    case FilterNodeKind::FIELDDATA:
        return QStringLiteral("FIELDDATA");
    case FilterNodeKind::COMPOSITE:
        return QStringLiteral("COMPOSITE");
    case FilterNodeKind::COMPOSITEDATA:
        return QStringLiteral("COMPOSITEDATA");
    case FilterNodeKind::NESTEDFILTER:
        break;
    }
    return QStringLiteral("NESTEDFILTER");
}

FilterNodeKind FilterNode::kind() const
{
    const QString name = key.section(kSeparator, 0, 0);
    for (FilterNodeKind k : {FilterNodeKind::UNARY, FilterNodeKind::UNARYDATA, FilterNodeKind::FIELD,
             FilterNodeKind::FIELDDATA, FilterNodeKind::COMPOSITE, FilterNodeKind::COMPOSITEDATA})
        if (filterNodeKindName(k) == name) return k;
    return FilterNodeKind::NESTEDFILTER;
}

QString FilterNode::token() const
{
    return key.section(kSeparator, 1);
}

FilterTree::FilterTree(QueryFilterPtr filter) : filter_(filter ? std::move(filter) : std::make_shared<QueryFilter>())
{
    roots_ = nodes(filter_);
}

QString FilterTree::registerObject(Object object)
{
    // Tokens are counters: unique for the tree's life and free of "_".
    const QString token = QString::number(++next_);
    objects_.insert(token, std::move(object));
    return token;
}

FilterNodePtr FilterTree::dataNode(FilterNodeKind kind, Object object)
{
    return makeNode(kind, registerObject(std::move(object)));
}

std::vector<FilterNodePtr> FilterTree::nodes(const QueryFilterPtr& filter)
{
    const QString token = registerObject(filter);
    FilterNodePtr unary = makeNode(FilterNodeKind::UNARY, token);
    FilterNodePtr field = makeNode(FilterNodeKind::FIELD, token);
    FilterNodePtr composite = makeNode(FilterNodeKind::COMPOSITE, token);
    if (filter->unaryFilter) unary->children.push_back(dataNode(FilterNodeKind::UNARYDATA, filter->unaryFilter));
    if (filter->fieldFilter) field->children.push_back(dataNode(FilterNodeKind::FIELDDATA, filter->fieldFilter));
    if (filter->compositeFilter) {
        FilterNodePtr data = dataNode(FilterNodeKind::COMPOSITEDATA, filter->compositeFilter);
        composite->children.push_back(data);
        addNestedFilterAsync(data, *filter->compositeFilter);
    }
    return {unary, field, composite};
}

void FilterTree::addUnaryChildNode(const FilterNodePtr& node)
{
    const QueryFilterPtr filter = filterOf(node);
    if (!filter || filter->unaryFilter) return;
    filter->unaryFilter = std::make_shared<QueryUnaryFilter>();
    node->children.insert(node->children.begin(), dataNode(FilterNodeKind::UNARYDATA, filter->unaryFilter));
    node->open = true;
}

void FilterTree::addFieldChildNode(const FilterNodePtr& node)
{
    const QueryFilterPtr filter = filterOf(node);
    if (!filter || filter->fieldFilter) return;
    filter->fieldFilter = std::make_shared<QueryFieldFilter>();
    node->children.insert(node->children.begin(), dataNode(FilterNodeKind::FIELDDATA, filter->fieldFilter));
    node->open = true;
}

void FilterTree::addCompositeChildNode(const FilterNodePtr& node)
{
    const QueryFilterPtr filter = filterOf(node);
    if (!filter || filter->compositeFilter) return;
    filter->compositeFilter = std::make_shared<QueryCompositeFilter>();
    node->children.insert(node->children.begin(), dataNode(FilterNodeKind::COMPOSITEDATA, filter->compositeFilter));
    node->open = true;
}

void FilterTree::removeMember(const FilterNodePtr& node)
{
    const QueryFilterPtr filter = filterOf(node);
    if (!filter) return;
    switch (node->kind()) {
    case FilterNodeKind::UNARY:
        filter->unaryFilter.reset();
        break;
    case FilterNodeKind::FIELD:
        filter->fieldFilter.reset();
        break;
    case FilterNodeKind::COMPOSITE:
        filter->compositeFilter.reset();
        break;
    default:
        return;
    }
    if (node->children.empty()) return;
    forget(node->children.front());
    node->children.erase(node->children.begin());
}

FilterNodePtr FilterTree::addNestedFilter(const FilterNodePtr& node, const QueryFilterPtr& filter)
{
    FilterNodePtr nested = makeNode(FilterNodeKind::NESTEDFILTER, registerObject(filter));
    nested->children = nodes(filter);
    parents_.insert(nested->token(), node->token());
    node->children.push_back(nested);
    return nested;
}

void FilterTree::addNestedFilterAsync(const FilterNodePtr& node, const QueryCompositeFilter& composite)
{
    if (!composite.filters) return;
    for (const QueryFilterPtr& filter : *composite.filters) addNestedFilter(node, filter);
}

FilterNodePtr FilterTree::appendNestedFilter(const FilterNodePtr& node)
{
    const std::shared_ptr<QueryCompositeFilter> composite = compositeOf(node);
    if (!composite) return nullptr;
    if (!composite->filters) composite->filters.emplace();
    auto filter = std::make_shared<QueryFilter>();
    composite->filters->push_back(filter);
    node->open = true;
    return addNestedFilter(node, filter);
}

void FilterTree::clearNestedFilters(const FilterNodePtr& node)
{
    const std::shared_ptr<QueryCompositeFilter> composite = compositeOf(node);
    if (!composite) return;
    composite->filters.reset();
    for (const FilterNodePtr& child : node->children) forget(child);
    node->children.clear();
}

void FilterTree::removeNestedFilter(const FilterNodePtr& node)
{
    const QString parentToken = parents_.value(node->token());
    const QueryFilterPtr filter = filterOf(node);
    const FilterNodePtr parent = parentOf(node);
    if (const auto it = objects_.find(parentToken); it != objects_.end()) {
        if (const auto* composite = std::get_if<std::shared_ptr<QueryCompositeFilter>>(&*it);
            composite && (*composite)->filters) {
            auto& list = *(*composite)->filters;
            list.erase(std::remove(list.begin(), list.end(), filter), list.end());
        }
    }
    forget(node);
    if (parent)
        parent->children.erase(
            std::remove(parent->children.begin(), parent->children.end(), node), parent->children.end());
}

void FilterTree::forget(const FilterNodePtr& node)
{
    for (const FilterNodePtr& child : node->children) forget(child);
    objects_.remove(node->token());
    parents_.remove(node->token());
}

FilterNodePtr FilterTree::parentOf(const FilterNodePtr& node) const
{
    std::vector<FilterNodePtr> pending = roots_;
    while (!pending.empty()) {
        const FilterNodePtr current = pending.back();
        pending.pop_back();
        for (const FilterNodePtr& child : current->children) {
            if (child == node) return current;
            pending.push_back(child);
        }
    }
    return nullptr;
}

FilterNodePtr FilterTree::find(const QString& key) const
{
    std::vector<FilterNodePtr> pending = roots_;
    while (!pending.empty()) {
        const FilterNodePtr current = pending.back();
        pending.pop_back();
        if (current->key == key) return current;
        pending.insert(pending.end(), current->children.begin(), current->children.end());
    }
    return nullptr;
}

QueryFilterPtr FilterTree::filterOf(const FilterNodePtr& node) const
{
    const auto it = objects_.find(node->token());
    if (it == objects_.end()) return nullptr;
    const auto* filter = std::get_if<QueryFilterPtr>(&*it);
    return filter ? *filter : nullptr;
}

std::shared_ptr<QueryUnaryFilter> FilterTree::unaryOf(const FilterNodePtr& node) const
{
    const auto it = objects_.find(node->token());
    if (it == objects_.end()) return nullptr;
    const auto* unary = std::get_if<std::shared_ptr<QueryUnaryFilter>>(&*it);
    return unary ? *unary : nullptr;
}

std::shared_ptr<QueryFieldFilter> FilterTree::fieldOf(const FilterNodePtr& node) const
{
    const auto it = objects_.find(node->token());
    if (it == objects_.end()) return nullptr;
    const auto* field = std::get_if<std::shared_ptr<QueryFieldFilter>>(&*it);
    return field ? *field : nullptr;
}

std::shared_ptr<QueryCompositeFilter> FilterTree::compositeOf(const FilterNodePtr& node) const
{
    const auto it = objects_.find(node->token());
    if (it == objects_.end()) return nullptr;
    const auto* composite = std::get_if<std::shared_ptr<QueryCompositeFilter>>(&*it);
    return composite ? *composite : nullptr;
}

bool FilterTree::memberSet(const FilterNodePtr& node) const
{
    const QueryFilterPtr filter = filterOf(node);
    if (!filter) return false;
    switch (node->kind()) {
    case FilterNodeKind::UNARY:
        return bool(filter->unaryFilter);
    case FilterNodeKind::FIELD:
        return bool(filter->fieldFilter);
    case FilterNodeKind::COMPOSITE:
        return bool(filter->compositeFilter);
    default:
        return false;
    }
}

} // namespace vantrel
