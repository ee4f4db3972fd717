#include "sqlui/sql_table_data_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/theme.h"
#include "sql/sql_helper.h"
#include "sqlui/sql_document_view.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/widget_colors.h"

namespace vantrel {

namespace {

const QString kDeleteAction = QStringLiteral("delete");
const QString kEditAction = QStringLiteral("edit");
const QString kOpenAction = QStringLiteral("open");
const QString kDeleteFailed = QStringLiteral("Error while deleting. Please check your permissions.");

SQLSortOrder orderOf(GridSortState state)
{
    switch (state) {
    case GridSortState::ascending:
        return SQLSortOrder::ASCENDING;
    case GridSortState::descending:
        return SQLSortOrder::DESCENDING;
    case GridSortState::none:
        break;
    }
    return SQLSortOrder::NONE;
}

GridSortState stateOf(SQLSortOrder order)
{
    switch (order) {
    case SQLSortOrder::ASCENDING:
        return GridSortState::ascending;
    case SQLSortOrder::DESCENDING:
        return GridSortState::descending;
    case SQLSortOrder::NONE:
        break;
    }
    return GridSortState::none;
}

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

SQLTableDataView::SQLTableDataView(
    std::shared_ptr<SQLHelper> helper, std::shared_ptr<SQLSidebarMenu> menu, QWidget* parent)
    : QWidget(parent), helper_(std::move(helper)), menu_(std::move(menu))
{
    setObjectName(QStringLiteral("sqlTableDataView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(6);
    layout->addWidget(actions());

    busyBar_ = new QProgressBar(this);
    busyBar_->setObjectName(QStringLiteral("tableLoading"));
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setFixedHeight(3);
    busyBar_->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; }"
                                           "QProgressBar::chunk { background: %1; }")
                                .arg(theme::secondary.name()));
    QSizePolicy keep = busyBar_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    busyBar_->setSizePolicy(keep);
    busyBar_->hide();
    layout->addWidget(busyBar_);

    grid_ = new DataGrid(this);
    grid_->setObjectName(QStringLiteral("sqlGrid"));
    grid_->setPageSize(SQLHelper::kPageSize);
    layout->addWidget(grid_, 1);
    connect(grid_, &DataGrid::headerSorted, this, &SQLTableDataView::sortBy);
    connect(grid_, &DataGrid::cellActionTriggered, this, &SQLTableDataView::onCellAction);
    connect(grid_, &DataGrid::loaded, this, [this] { grid_->fitColumnsToContent(400); });

    layout->addWidget(bottomLine());
    redraw();
    refreshData();
}

SQLTableDataView::~SQLTableDataView() = default;

// ---- the parts -------------------------------------------------------------

QWidget* SQLTableDataView::actions()
{
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("sqlTableActions"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    title_ = new QLabel(menu_->name, line);
    title_->setObjectName(QStringLiteral("sqlTableTitle"));
    title_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    row->addWidget(title_);
    row->addStretch(1);
    row->addWidget(searchView(line));
    row->addSpacing(20);
    auto* add = new QPushButton(tr("+ Add Item"), line);
    add->setObjectName(QStringLiteral("addItemButton"));
    add->setFixedHeight(40);
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                      " padding: 0 16px; font-weight: bold; }")
                           .arg(theme::primary.name()));
    connect(add, &QPushButton::clicked, this, &SQLTableDataView::addItem);
    row->addWidget(add);
    return line;
}

QWidget* SQLTableDataView::searchView(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("searchView"));
    box->setFixedSize(500, 40);
    box->setStyleSheet(
        QStringLiteral("QFrame#searchView { border: 1px solid #BDBDBD; border-radius: 10px; background: white; }"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 2, 4, 2);
    row->setSpacing(4);
    searchField_ = new QLineEdit(box);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(tr("Search In"));
    searchField_->setFrame(false);
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    row->addWidget(searchField_, 1);
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!search_) search_ = SearchSQL{};
        search_->text = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        updateSearchView();
    });
    connect(searchField_, &QLineEdit::returnPressed, this, &SQLTableDataView::searchData);

    searchColumn_ = new QComboBox(box);
    searchColumn_->setObjectName(QStringLiteral("searchColumn"));
    searchColumn_->setPlaceholderText(tr("Column"));
    searchColumn_->setMinimumWidth(110);
    searchColumn_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(searchColumn_);
    connect(searchColumn_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        if (!search_) search_ = SearchSQL{};
        search_->column = searchColumn_->itemText(index);
        updateSearchView();
    });

    auto* go = new QPushButton(tr("Search"), box);
    go->setObjectName(QStringLiteral("searchButton"));
    go->setCursor(Qt::PointingHandCursor);
    go->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; font-weight: bold;"
                       " padding: 0 8px; }")
            .arg(theme::primary.name()));
    connect(go, &QPushButton::clicked, this, &SQLTableDataView::searchData);
    row->addWidget(go);

    clearSearch_ = new QToolButton(box);
    clearSearch_->setObjectName(QStringLiteral("clearSearchButton"));
    clearSearch_->setToolTip(tr("Clear search"));
    clearSearch_->setIcon(vectorIcon(VectorIcon::CLOSE, theme::muted));
    clearSearch_->setIconSize(QSize(14, 14));
    clearSearch_->setAutoRaise(true);
    clearSearch_->setCursor(Qt::PointingHandCursor);
    clearSearch_->hide();
    connect(clearSearch_, &QToolButton::clicked, this, [this] { refreshData(); });
    row->addWidget(clearSearch_);
    return box;
}

QWidget* SQLTableDataView::bottomLine()
{
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("sqlTableBottom"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* refresh = new QToolButton(line);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setToolTip(tr("Refresh"));
    refresh->setIcon(vectorIcon(VectorIcon::REFRESH, theme::primary));
    refresh->setIconSize(QSize(20, 20));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QToolButton::clicked, this, [this] { refreshData(); });
    row->addWidget(refresh);
    showing_ = new QLabel(line);
    showing_->setObjectName(QStringLiteral("showingText"));
    row->addWidget(showing_);
    auto* pagerHost = new QWidget(line);
    pagerLayout_ = new QHBoxLayout(pagerHost);
    pagerLayout_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pagerHost, 1);
    return line;
}

void SQLTableDataView::makeGridColumns()
{
    std::vector<GridColumn> columns;
    for (const SQLColumn& c : sqlColumns_) {
        GridColumn column;
        column.key = c.name;
        column.title = c.name;
        column.width = c.isPrimaryKey() ? 120 : 100;
        column.minWidth = 60;
        column.sortable = true;
        column.defaultValue = QStringLiteral("null");
        column.sort = c.name == sort_.column ? stateOf(sort_.order) : GridSortState::none;
        if (c.isPrimaryKey()) {
            GridCellButton del;
            del.action = kDeleteAction;
            del.icon = VectorIcon::CLOSE;
            del.color = widget_colors::red;
            del.toolTip = tr("Delete");
            del.iconSize = 14;
            GridCellButton edit;
            edit.action = kEditAction;
            edit.icon = VectorIcon::EDIT;
            edit.color = widget_colors::blue;
            edit.toolTip = tr("Edit");
            edit.iconSize = 14;
            column.leadingButtons = {del, edit};
        }
        if (foreignMapping_.count(c.name)) {
            GridCellButton open;
            open.action = kOpenAction;
            open.icon = VectorIcon::ARROW_FORWARD;
            open.color = theme::primary;
            open.toolTip = tr("Open the referenced row");
            open.width = 25;
            column.trailingButtons = {open};
        }
        columns.push_back(std::move(column));
    }
    grid_->setColumns(std::move(columns));
}

void SQLTableDataView::redraw()
{
    std::vector<GridRow> gridRows;
    gridRows.reserve(rows_.size());
    const std::vector<GridColumn>& columns = grid_->columns();
    for (size_t r = 0; r < rows_.size(); ++r) {
        const SQLRow& row = rows_[r];
        GridRow g;
        g.key = QString::number(r);
        g.cells.reserve(qsizetype(columns.size()));
        for (const GridColumn& column : columns) {
            std::optional<QString> value;
            if (row.contains(column.key)) value = row.value(column.key);
            // A NULL is a null text (the column shows "null"); an empty value stays an empty text.
            g.cells << (value ? (value->isNull() ? QStringLiteral("") : *value) : QString());
        }
        gridRows.push_back(std::move(g));
    }
    grid_->setRows(std::move(gridRows));

    showing_->setText(showingText());
    if (pagination_) {
        pagination_->hide();
        pagination_->deleteLater();
    }
    QPointer self = this;
    pagination_ = new CustomGridPagination(
        currentPage_, totalPages(),
        [self](int page) {
            if (self) self->changePage(page);
        },
        pagerLayout_->parentWidget());
    pagination_->setObjectName(QStringLiteral("sqlPagination"));
    pagerLayout_->addWidget(pagination_);
    pagination_->show();
}

void SQLTableDataView::updateSearchView()
{
    clearSearch_->setVisible(search_.has_value());
}

int SQLTableDataView::totalPages() const
{
    if (menu_->count) return pagination::totalPagesFor(*menu_->count, SQLHelper::kPageSize);
    // Without a figure, offer the next page while pages come back full.
    return currentPage_ + (int(rows_.size()) == SQLHelper::kPageSize ? 1 : 0);
}

QString SQLTableDataView::showingText() const
{
    const qint64 a = qint64(currentPage_ - 1) * SQLHelper::kPageSize;
    const qint64 b = a + qint64(rows_.size());
    QString text = QStringLiteral("Showing %1 - %2").arg(a).arg(b);
    if (menu_->count) text += QStringLiteral(" of %1").arg(*menu_->count);
    return text;
}

std::optional<QString> SQLTableDataView::countedColumn() const
{
    if (sqlColumns_.isEmpty()) return QStringLiteral("id");
    return SQLHelper::countedColumn(sqlColumns_);
}

void SQLTableDataView::beginBusy()
{
    ++busy_;
    busyBar_->show();
}

void SQLTableDataView::endBusy()
{
    if (busy_ > 0) --busy_;
    if (busy_ == 0) busyBar_->hide();
}

SQLRowKey SQLTableDataView::rowKey(int row, const QString& fallbackColumn) const
{
    SQLRowKey key;
    if (row < 0 || row >= int(rows_.size())) return key;
    const SQLRow& r = rows_[size_t(row)];
    for (const SQLColumn& column : sqlColumns_) {
        if (!column.isPrimaryKey()) continue;
        std::optional<QString> value = r.contains(column.name) ? r.value(column.name) : std::nullopt;
        if (!value) {
            key.clear();
            break;
        }
        key.emplace_back(column.name, *value);
    }
    if (key.empty() && r.contains(fallbackColumn)) {
        if (auto value = r.value(fallbackColumn)) key.emplace_back(fallbackColumn, *value);
    }
    return key;
}

// ---- statements ------------------------------------------------------------

QCoro::Task<void> SQLTableDataView::refreshData()
{
    QPointer self = this;
    std::shared_ptr<SQLHelper> helper = helper_;
    const QString table = menu_->name;
    searchField_->blockSignals(true);
    searchField_->clear();
    searchField_->blockSignals(false);
    searchColumn_->setCurrentIndex(-1);
    search_.reset();
    currentPage_ = 1;
    updateSearchView();

    beginBusy();
    std::optional<QString> failure;
    std::map<QString, RefColumn> mapping;
    QList<SQLColumn> columns;
    try {
        mapping = co_await helper->fetchForeignMapping(table);
        if (!self) co_return;
        columns = co_await helper->fetchTableColumns(table);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    endBusy();
    if (failure) {
        showError(this, *failure);
        co_return;
    }
    // No columns: the table has gone. Keep what is shown; the count reports it.
    if (!columns.isEmpty() || sqlColumns_.isEmpty()) {
        foreignMapping_ = std::move(mapping);
        sqlColumns_ = std::move(columns);
    }
    // A table without the sort column (no `id`) is read in the order of its key.
    bool hasSortColumn = false;
    for (const SQLColumn& c : sqlColumns_) hasSortColumn = hasSortColumn || c.name == sort_.column;
    if (!hasSortColumn) sort_ = SQLHelper::defaultSort(sqlColumns_);
    makeGridColumns();
    searchColumn_->clear();
    for (const SQLColumn& c : sqlColumns_) searchColumn_->addItem(c.name);
    searchColumn_->setCurrentIndex(-1);

    co_await count();
    if (!self) co_return;
    co_await loadData();
}

QCoro::Task<void> SQLTableDataView::count()
{
    QPointer self = this;
    std::shared_ptr<SQLHelper> helper = helper_;
    std::shared_ptr<SQLSidebarMenu> menu = menu_;
    const std::optional<SearchSQL> search = search_;
    const std::optional<QString> counted = countedColumn();
    beginBusy();
    std::optional<QString> failure;
    try {
        const std::int64_t n = co_await helper->count(search, menu->name, counted);
        menu->count = n;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    endBusy();
    if (failure) {
        showError(this, *failure);
        co_return;
    }
    emit countChanged();
}

QCoro::Task<void> SQLTableDataView::loadData()
{
    QPointer self = this;
    std::shared_ptr<SQLHelper> helper = helper_;
    const std::int64_t offset = std::int64_t(currentPage_ - 1) * SQLHelper::kPageSize;
    const SQLSort sort = sort_;
    const std::optional<SearchSQL> search = search_;
    const QString table = menu_->name;
    beginBusy();
    std::optional<QString> failure;
    std::vector<SQLRow> rows;
    try {
        rows = co_await helper->loadData(offset, sort, search, table);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    endBusy();
    ++loadsFinished_;
    if (failure) {
        showError(this, *failure);
        emit pageShown();
        co_return;
    }
    rows_ = std::move(rows);
    redraw();
    emit pageShown();
}

void SQLTableDataView::searchData()
{
    if (!search_ || !search_->applies()) return;
    count();
    currentPage_ = 1;
    loadData();
}

void SQLTableDataView::sortBy(const QString& column, GridSortState state)
{
    sort_ = SQLSort{column, orderOf(state)};
    for (const GridColumn& c : grid_->columns()) {
        if (c.key != column && c.sort != GridSortState::none) grid_->setSortState(c.key, GridSortState::none);
    }
    currentPage_ = 1;
    loadData();
}

void SQLTableDataView::changePage(int page)
{
    currentPage_ = page;
    loadData();
}

// ---- rows ------------------------------------------------------------------

void SQLTableDataView::onCellAction(int row, const QString& key, const QString& action)
{
    if (row < 0 || row >= int(rows_.size())) return;
    const SQLRow& r = rows_[size_t(row)];
    const std::optional<QString> value = r.contains(key) ? r.value(key) : std::nullopt;
    if (action == kOpenAction) {
        // A NULL foreign key references no row.
        auto ref = foreignMapping_.find(key);
        if (!value || ref == foreignMapping_.end()) return;
        openDocument(ref->second, value);
    } else if (action == kEditAction) {
        if (!value) return;
        openDocument(RefColumn{menu_->name, key}, value, rowKey(row, key));
    } else if (action == kDeleteAction) {
        SQLRowKey k = rowKey(row, key);
        if (!k.empty()) confirmDelete(std::move(k));
    }
}

void SQLTableDataView::openDocument(RefColumn ref, std::optional<QString> keyValue, std::optional<SQLRowKey> rowKey)
{
    QPointer self = this;
    auto* view = new SQLDocumentView(
        helper_, std::move(ref), std::move(keyValue),
        [self] {
            if (self) self->refreshData();
        },
        std::move(rowKey));
    vantrelDialog(this, view);
}

void SQLTableDataView::addItem()
{
    for (const SQLColumn& c : sqlColumns_) {
        if (c.isPrimaryKey()) {
            openDocument(RefColumn{menu_->name, c.name}, std::nullopt);
            return;
        }
    }
}

void SQLTableDataView::confirmDelete(SQLRowKey key)
{
    auto* dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("confirmDeleteDialog"));
    dialog->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(tr("Are you sure?"), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    auto* text = new QLabel(tr("This action can not be reverted."), dialog);
    layout->addWidget(title);
    layout->addSpacing(10);
    layout->addWidget(text);
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    auto* confirm = textButton(tr("DELETE"), dialog);
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; }").arg(theme::error.name()));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    QPointer self = this;
    QPointer<QWidget> guard = dialog;
    connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) closeDialog(guard);
    });
    connect(confirm, &QPushButton::clicked, dialog, [self, guard, key] {
        if (guard) guard->setEnabled(false);
        if (!self) {
            if (guard) closeDialog(guard);
            return;
        }
        [](QPointer<SQLTableDataView> view, QPointer<QWidget> dialog, SQLRowKey key) -> QCoro::Task<void> {
            co_await view->deleteRow(std::move(key));
            if (dialog) closeDialog(dialog);
        }(self, guard, key);
    });
    showCenteredDialog(this, dialog);
}

QCoro::Task<void> SQLTableDataView::deleteRow(SQLRowKey key)
{
    QPointer self = this;
    std::shared_ptr<SQLHelper> helper = helper_;
    const QString table = menu_->name;
    beginBusy();
    const bool deleted = co_await helper->deleteRow(std::move(key), table);
    if (!self) co_return;
    endBusy();
    if (!deleted) {
        showError(this, kDeleteFailed);
        co_return;
    }
    showSuccess(this, QStringLiteral("Deleted"));
    refreshData();
}

} // namespace vantrel
