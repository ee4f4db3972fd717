#include "firestore/collection_filter.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "firestore/filter_field_data_view.h"
#include "firestore_model/collection_table_controller.h"
#include "firestore_model/query_filter_rules.h"
#include "ui/common_ui.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

// The box of a data row (the unary or composite filter's choices), `height` high.
QVBoxLayout* dataRowColumn(QWidget* row, const QString& objectName, int height)
{
    row->setObjectName(objectName);
    row->setFixedSize(CollectionFilter::kDataRowWidth, height);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    return column;
}

} // namespace

using Json = nlohmann::ordered_json;

std::function<void(const QUrl&)> CollectionFilter::urlOpener;

QUrl CollectionFilter::referenceUrl()
{
    return QUrl(QStringLiteral("https://firebase.google.com/docs/firestore/reference/rest/v1/StructuredQuery#Filter"));
}

CollectionFilter::CollectionFilter(const Json& filter, CollectionTableController* controller, QWidget* parent)
    : QWidget(parent), model_(QueryFilter::fromJson(filter)), controller_(controller), tree_(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("collectionFilter"));
    setMinimumWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);

    layout->addLayout(titleRow());
    setUpTree();
    layout->addWidget(tree_, 1);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("filterProblemText"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
    problem_->hide();
    layout->addWidget(problem_);

    layout->addLayout(buttonRow());

    // The field choices follow the grid.
    if (controller_)
        connect(controller_, &CollectionTableController::changed, this, &CollectionFilter::scheduleRebuild);
    rebuild();
}

QHBoxLayout* CollectionFilter::titleRow()
{
    auto* top = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeFiltersButton"));
    close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), theme::primary, 20));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &CollectionFilter::closed);
    top->addWidget(close);
    auto* title = new QLabel(tr("Filters"), this);
    title->setObjectName(QStringLiteral("filtersTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    top->addWidget(title, 1);
    QPushButton* about = textButton(tr("About Filter!"), this);
    about->setObjectName(QStringLiteral("aboutFilterButton"));
    about->setStyleSheet(QStringLiteral("color: #1E88E5;"));
    connect(about, &QPushButton::clicked, this, &CollectionFilter::openReference);
    top->addWidget(about);
    return top;
}

void CollectionFilter::setUpTree()
{
    tree_->setObjectName(QStringLiteral("filterTree"));
    tree_->setHeaderHidden(true);
    tree_->setIndentation(kIndent);
    tree_->setMinimumWidth(kTreeWidth);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setFocusPolicy(Qt::NoFocus);
    // Deep composite filters are wider than the panel: the tree scrolls sideways.
    tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->header()->setStretchLastSection(false);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (FilterNodePtr node = model_.find(item->data(0, Qt::UserRole).toString())) node->open = true;
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (FilterNodePtr node = model_.find(item->data(0, Qt::UserRole).toString())) node->open = false;
    });
}

QHBoxLayout* CollectionFilter::buttonRow()
{
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelFiltersButton"));
    connect(cancel, &QPushButton::clicked, this, &CollectionFilter::closed);
    bottom->addWidget(cancel);
    auto* apply = new QPushButton(tr("Apply"), this);
    apply->setObjectName(QStringLiteral("applyFiltersButton"));
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, [this] {
        if (!checkValues()) return;
        // What the service would refuse is said here, before anything is sent.
        const Json where = filterJson();
        if (const std::optional<QString> why = queryFilterProblem(where)) {
            problem_->setText(*why);
            problem_->show();
            return;
        }
        problem_->hide();
        emit applied(where);
    });
    bottom->addWidget(apply);
    return bottom;
}

void CollectionFilter::setFieldChoices(std::vector<FilterFieldChoice> choices, FilterValueContext context)
{
    choices_ = std::move(choices);
    context_ = std::move(context);
    // Never called from a row's own signal: the rows can go at once.
    rebuild();
}

QString CollectionFilter::problem() const
{
    return problem_->isHidden() ? QString() : problem_->text();
}

std::vector<FilterFieldChoice> CollectionFilter::choices() const
{
    if (choices_) return *choices_;
    std::vector<FilterFieldChoice> out;
    if (controller_)
        for (const FieldFilter& f : controller_->filterFields()) out.push_back({FieldPath({f.fieldPath}), f.value});
    return out;
}

void CollectionFilter::openReference()
{
    if (urlOpener) {
        urlOpener(referenceUrl());
        return;
    }
    QDesktopServices::openUrl(referenceUrl());
}

QWidget* CollectionFilter::rowOf(const QString& key) const
{
    QTreeWidgetItem* item = items_.value(key);
    return item ? tree_->itemWidget(item, 0) : nullptr;
}

QStringList CollectionFilter::shownKeys() const
{
    QStringList keys;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        keys << item->data(0, Qt::UserRole).toString();
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) walk(tree_->topLevelItem(i));
    return keys;
}

void CollectionFilter::scheduleRebuild()
{
    // Rows are replaced only after the signal of the row that asked has returned.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, &CollectionFilter::rebuild);
}

void CollectionFilter::rebuild()
{
    rebuildPending_ = false;
    const int top = tree_->verticalScrollBar()->value();
    const int left = tree_->horizontalScrollBar()->value();
    items_.clear();
    tree_->clear();
    int width = 0;
    for (const FilterNodePtr& node : model_.roots()) addItem(node, nullptr, 0, &width);
    // As wide as the deepest row, however far it is indented.
    tree_->header()->resizeSection(0, std::max(width, tree_->viewport()->width()));
    // The scroll ranges follow the new rows only once they are laid out;
    // before that the old position would be cut back to the top.
    tree_->doItemsLayout();
    tree_->verticalScrollBar()->setValue(top);
    tree_->horizontalScrollBar()->setValue(left);
}

bool CollectionFilter::checkValues()
{
    bool valid = true;
    for (FilterFieldDataView* view : tree_->findChildren<FilterFieldDataView*>())
        if (items_.contains(view->property("nodeKey").toString()) && !view->checkValue()) valid = false;
    return valid;
}

void CollectionFilter::addItem(const FilterNodePtr& node, QTreeWidgetItem* parent, int depth, int* width)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setData(0, Qt::UserRole, node->key);
    items_.insert(node->key, item);
    QWidget* row = createNodeView(node);
    row->setProperty("nodeKey", node->key);
    item->setSizeHint(0, QSize(row->width(), std::max(row->minimumHeight(), row->sizeHint().height())));
    tree_->setItemWidget(item, 0, row);
    const int indent = (depth + (tree_->rootIsDecorated() ? 1 : 0)) * tree_->indentation();
    *width = std::max(*width, indent + row->width());
    for (const FilterNodePtr& child : node->children) addItem(child, item, depth + 1, width);
    item->setExpanded(node->open);
}

QWidget* CollectionFilter::createNodeView(const FilterNodePtr& node)
{
    switch (node->kind()) {
    case FilterNodeKind::UNARY:
    case FilterNodeKind::FIELD:
    case FilterNodeKind::COMPOSITE:
        return memberRow(node);
    case FilterNodeKind::UNARYDATA:
        return unaryDataRow(node);
    case FilterNodeKind::COMPOSITEDATA:
        return compositeDataRow(node);
    case FilterNodeKind::NESTEDFILTER:
        return nestedRow(node);
    case FilterNodeKind::FIELDDATA:
        break;
    }
    const std::shared_ptr<QueryFieldFilter> field = model_.fieldOf(node);
    auto* view = new FilterFieldDataView(field ? field : std::make_shared<QueryFieldFilter>(), choices(), context_);
    const QString key = node->key;
    connect(view, &FilterFieldDataView::changed, this, &CollectionFilter::changed);
    connect(view, &FilterFieldDataView::heightChanged, this, [this, key, view] {
        if (QTreeWidgetItem* item = items_.value(key)) {
            item->setSizeHint(0, QSize(view->width(), view->height()));
            tree_->doItemsLayout();
        }
    });
    return view;
}

QWidget* CollectionFilter::titledRow(const QString& objectName, const QString& title, bool withCross,
    std::function<void()> onClick, std::function<void()> onCross)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    row->setFixedHeight(40);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(tintedIcon(QStringLiteral("assets/icons/add.svg"), theme::primary, 18), title, row);
    button->setObjectName(QStringLiteral("nodeButton"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("text-align: left; font-size: 14px;"));
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    layout->addWidget(button, 1);
    if (withCross) {
        auto* cross = new QToolButton(row);
        cross->setObjectName(QStringLiteral("removeButton"));
        cross->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), theme::error, 16));
        cross->setAutoRaise(true);
        cross->setToolTip(tr("Remove"));
        connect(cross, &QToolButton::clicked, this, std::move(onCross));
        layout->addWidget(cross);
    }
    return row;
}

QWidget* CollectionFilter::memberRow(const FilterNodePtr& node)
{
    const bool set = model_.memberSet(node);
    QString title;
    switch (node->kind()) {
    case FilterNodeKind::UNARY:
        title = set ? tr("Unary Filter") : tr("Add new Unary Filter");
        break;
    case FilterNodeKind::FIELD:
        title = set ? tr("Field Filter") : tr("Add new Field Filter");
        break;
    default:
        title = set ? tr("Composite Filter") : tr("Add Composite Filter");
        break;
    }
    QWidget* row = titledRow(
        QStringLiteral("memberRow"), title, set,
        [this, node] {
            if (!model_.memberSet(node)) {
                if (node->kind() == FilterNodeKind::UNARY) model_.addUnaryChildNode(node);
                if (node->kind() == FilterNodeKind::FIELD) model_.addFieldChildNode(node);
                if (node->kind() == FilterNodeKind::COMPOSITE) model_.addCompositeChildNode(node);
                changed();
                scheduleRebuild();
                return;
            }
            toggle(node);
        },
        [this, node] {
            model_.removeMember(node);
            changed();
            scheduleRebuild();
        });
    row->setFixedWidth(kDataRowWidth);
    return row;
}

QWidget* CollectionFilter::unaryDataRow(const FilterNodePtr& node)
{
    const std::shared_ptr<QueryUnaryFilter> unary = model_.unaryOf(node);
    auto* row = new QWidget;
    QVBoxLayout* column = dataRowColumn(row, QStringLiteral("unaryDataRow"), 130);
    QComboBox* fields = nullptr;
    column->addWidget(fieldDropDown(
        choices(), unary ? unary->field : std::nullopt,
        [this, unary](const FieldPath& path, const Json&) {
            if (!unary) return;
            unary->field = path;
            changed();
        },
        &fields, row));
    QComboBox* ops = nullptr;
    column->addWidget(
        labelledMenu(QStringLiteral(" - Select unary operator:"), QStringLiteral("Select unary operator to apply"),
            kUnaryOperators, unary ? unary->op : std::nullopt, &ops, row));
    ops->setObjectName(QStringLiteral("unaryOperatorMenu"));
    connect(ops, &QComboBox::activated, this, [this, unary](int index) {
        if (!unary || index < 0 || index >= kUnaryOperators.size()) return;
        unary->op = kUnaryOperators[index];
        changed();
    });
    column->addStretch(1);
    return row;
}

QWidget* CollectionFilter::compositeDataRow(const FilterNodePtr& node)
{
    const std::shared_ptr<QueryCompositeFilter> composite = model_.compositeOf(node);
    auto* row = new QWidget;
    QVBoxLayout* column = dataRowColumn(row, QStringLiteral("compositeDataRow"), 100);
    QComboBox* ops = nullptr;
    column->addWidget(labelledMenu(QStringLiteral(" - Select op:"), QStringLiteral("Select op"), kCompositeOperators,
        composite ? composite->op : std::nullopt, &ops, row));
    ops->setObjectName(QStringLiteral("compositeOperatorMenu"));
    connect(ops, &QComboBox::activated, this, [this, composite](int index) {
        if (!composite || index < 0 || index >= kCompositeOperators.size()) return;
        composite->op = kCompositeOperators[index];
        changed();
    });
    QWidget* add = titledRow(
        QStringLiteral("addNestedFilterRow"), tr("Add Nested Filter"), composite && composite->filters,
        [this, node] {
            model_.appendNestedFilter(node);
            changed();
            scheduleRebuild();
        },
        [this, node] {
            model_.clearNestedFilters(node);
            changed();
            scheduleRebuild();
        });
    column->addWidget(add);
    return row;
}

QWidget* CollectionFilter::nestedRow(const FilterNodePtr& node)
{
    QWidget* row = titledRow(
        QStringLiteral("nestedFilterRow"), tr("Nested Filter"), true, [this, node] { toggle(node); },
        [this, node] {
            model_.removeNestedFilter(node);
            changed();
            scheduleRebuild();
        });
    row->setFixedWidth(kDataRowWidth);
    return row;
}

void CollectionFilter::toggle(const FilterNodePtr& node)
{
    node->open = !node->open;
    if (QTreeWidgetItem* item = items_.value(node->key)) item->setExpanded(node->open);
}

void CollectionFilter::changed()
{
    emit edited(filterJson());
}

} // namespace vantrel
