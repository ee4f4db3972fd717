#include "sqlui/sql_table_data_view.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async.h"
#include "core/visible_text.h"
#include "sql/sql_helper.h"
#include "sqlui/sql_delete_notice.h"
#include "sqlui/sql_document_view.h"
#include "ui/common_ui.h"
#include "ui/delete_confirmation.h"
#include "ui/notices.h"
#include "ui/theme.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/widget_colors.h"

namespace vantrel {

namespace {

const QString kDeleteAction = QStringLiteral("delete");
const QString kEditAction = QStringLiteral("edit");
const QString kOpenAction = QStringLiteral("open");

TableSort tableSort(const SQLSort& sort)
{
    return TableSort{sort.column, sort.order};
}

// What a refresh starts from: the table, its sort, and the structure shown.
struct TableLoadRequest {
    QString table;
    SQLSort sort;
    std::map<QString, RefColumn> knownMapping;
    QList<SQLColumn> knownColumns;
};

// What a refresh gives: the structure, the sort that fits it and the first
// page. The count comes apart, from the helper's second connection.
struct TableLoad {
    std::map<QString, RefColumn> mapping;
    QList<SQLColumn> columns;
    SQLSort sort;
    std::vector<SQLRow> rows;
};

// Foreign keys, columns and first page of a table, one statement after the
// other on the helper's queue.
QCoro::Task<TableLoad> loadTable(std::shared_ptr<SQLHelper> helper, TableLoadRequest request)
{
    TableLoad load;
    auto mappingTask = helper->fetchForeignMapping(request.table);
    std::map<QString, RefColumn> mapping = co_await mappingTask;
    auto columnsTask = helper->fetchTableColumns(request.table);
    QList<SQLColumn> columns = co_await columnsTask;
    // No columns: the table has gone. Keep what is shown; the page reports it.
    if (!columns.isEmpty() || request.knownColumns.isEmpty()) {
        load.mapping = std::move(mapping);
        load.columns = std::move(columns);
    } else {
        load.mapping = std::move(request.knownMapping);
        load.columns = std::move(request.knownColumns);
    }
    // A table without the sort column (no `id`) is read in the order of its key.
    load.sort = request.sort;
    bool hasSortColumn = false;
    for (const SQLColumn& c : load.columns) hasSortColumn = hasSortColumn || c.name == load.sort.column;
    if (!hasSortColumn) load.sort = SQLHelper::defaultSort(load.columns);

    auto pageTask = helper->loadData(0, load.sort, std::nullopt, request.table);
    load.rows = co_await pageTask;
    co_return load;
}

QCoro::Task<void> closeWhenDone(QCoro::Task<bool> work, QPointer<QWidget> dialog)
{
    co_await work;
    if (dialog) closeDialog(dialog);
}

// The key of each row: all primary-key columns, or nothing when the row
// lacks one of them.
std::vector<TableRowKey> rowKeysOf(const std::vector<SQLRow>& rows, const QList<SQLColumn>& columns)
{
    std::vector<TableRowKey> keys;
    keys.reserve(rows.size());
    for (const SQLRow& r : rows) {
        TableRowKey key;
        for (const SQLColumn& column : columns) {
            if (!column.isPrimaryKey()) continue;
            std::optional<QString> value = r.contains(column.name) ? r.value(column.name) : std::nullopt;
            if (!value) {
                key.clear();
                break;
            }
            key.emplace_back(column.name, *value);
        }
        keys.push_back(std::move(key));
    }
    return keys;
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
    if (menu_->isView) {
        // A view's rows are not changed from here; the reason stays in sight.
        auto* note = new QLabel(viewReadOnlyReason(), this);
        note->setObjectName(QStringLiteral("readOnlyReason"));
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("QLabel { color: %1; padding: 2px 0; }").arg(theme::muted.name()));
        layout->addWidget(note);
    }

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

    staleNotice_
        = new QLabel(tr("The connection to the server was lost: the rows below are from before and may be out of date. "
                        "Refresh to read them again."),
            this);
    staleNotice_->setObjectName(QStringLiteral("staleRowsNotice"));
    staleNotice_->setWordWrap(true);
    staleNotice_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: #5D4037; padding: 6px 10px; "
                                               "border-radius: 6px; }")
                                    .arg(theme::css(theme::withOpacity(QColor(0xFF, 0xB3, 0x00), 0.3))));
    staleNotice_->hide();
    layout->addWidget(staleNotice_);
    layout->addWidget(slowLoadLine());
    layout->addWidget(loadProblemLine());

    grid_ = new DataGrid(this);
    grid_->setObjectName(QStringLiteral("sqlGrid"));
    grid_->setPageSize(pages_.pageSize());
    layout->addWidget(grid_, 1);
    connect(grid_, &DataGrid::headerSorted, this, &SQLTableDataView::sortBy);
    connect(grid_, &DataGrid::cellActionTriggered, this, &SQLTableDataView::onCellAction);
    // A double click or Enter on a row opens it in the editor.
    connect(grid_, &DataGrid::cellDoubleClicked, this, [this](int row, const QString&) { openRow(row); });
    connect(grid_, &DataGrid::loaded, this, [this] { grid_->fitColumnsToContent(400); });

    layout->addWidget(bottomLine());
    pages_.setSort(tableSort(SQLSort{}));
    shownSort_ = pages_.sort();
    pages_.setCount(menu_->count, menu_->countIsEstimate);
    redraw();
    refreshData();
}

SQLTableDataView::~SQLTableDataView()
{
    // A count still running is of use to nobody now, and would hold up the
    // count of the view that follows.
    if (counting_ && helper_) async::startDetached(helper_->cancelCount(), "stopping the count of a closed table");
}

// ---- the parts -------------------------------------------------------------

QWidget* SQLTableDataView::actions()
{
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("sqlTableActions"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    title_ = new QLabel(visibleText(menu_->name), line);
    title_->setTextFormat(Qt::PlainText);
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
    if (menu_->isView) {
        add->setEnabled(false);
        add->setToolTip(viewReadOnlyReason());
    }
    row->addWidget(add);
    return line;
}

QWidget* SQLTableDataView::searchView(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("searchView"));
    box->setFixedSize(590, 40);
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
        TableSearch search = pages_.search().value_or(TableSearch{});
        search.text = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        pages_.setSearch(std::move(search));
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
        TableSearch search = pages_.search().value_or(TableSearch{});
        search.column = searchColumn_->itemText(index);
        pages_.setSearch(std::move(search));
        updateSearchView();
    });

    // How the text is matched; "equals" compares numbers and dates as values.
    searchMatch_ = new QComboBox(box);
    searchMatch_->setObjectName(QStringLiteral("searchMatch"));
    searchMatch_->setAccessibleName(tr("Match"));
    searchMatch_->addItem(tr("contains"), int(SearchMatch::contains));
    searchMatch_->addItem(tr("equals"), int(SearchMatch::equals));
    searchMatch_->addItem(tr("starts with"), int(SearchMatch::startsWith));
    searchMatch_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(searchMatch_);
    connect(searchMatch_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        TableSearch search = pages_.search().value_or(TableSearch{});
        search.match = SearchMatch(searchMatch_->itemData(index).toInt());
        pages_.setSearch(std::move(search));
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
    countButton_ = textButton(tr("Count rows"), line);
    countButton_->setObjectName(QStringLiteral("countRowsButton"));
    countButton_->setToolTip(tr("Count the rows exactly (the count runs beside the table and can be cancelled)"));
    connect(countButton_, &QPushButton::clicked, this, [this] { counting_ ? cancelCount() : count(); });
    countButton_->hide();
    row->addWidget(countButton_);
    pagination_ = new CustomGridPagination(line);
    pagination_->setObjectName(QStringLiteral("sqlPagination"));
    connect(pagination_, &CustomGridPagination::pageRequested, this, &SQLTableDataView::changePage);
    row->addWidget(pagination_, 1);
    return line;
}

QFrame* SQLTableDataView::slowLoadLine()
{
    slowLoad_ = new QFrame(this);
    slowLoad_->setObjectName(QStringLiteral("slowLoad"));
    slowLoad_->setStyleSheet(QStringLiteral("QFrame#slowLoad { background: %1; border-radius: 6px; }")
                                 .arg(theme::css(theme::withOpacity(theme::secondary, 0.15))));
    auto* row = new QHBoxLayout(slowLoad_);
    row->setContentsMargins(10, 4, 6, 4);
    slowLoadText_ = new QLabel(slowLoad_);
    slowLoadText_->setObjectName(QStringLiteral("slowLoadText"));
    row->addWidget(slowLoadText_, 1);
    auto* cancel = textButton(tr("Cancel"), slowLoad_);
    cancel->setObjectName(QStringLiteral("cancelLoadButton"));
    connect(cancel, &QPushButton::clicked, this, &SQLTableDataView::cancelLoad);
    row->addWidget(cancel);
    slowLoad_->hide();

    readClock_ = std::make_unique<QElapsedTimer>();
    slowTimer_ = new QTimer(this);
    slowTimer_->setSingleShot(true);
    slowTimer_->setInterval(1000);
    connect(slowTimer_, &QTimer::timeout, this, [this] {
        if (reads_ == 0 || cancelling_) return;
        updateSlowLoad();
        slowLoad_->show();
        slowTicker_->start();
    });
    slowTicker_ = new QTimer(this);
    slowTicker_->setInterval(1000);
    connect(slowTicker_, &QTimer::timeout, this, &SQLTableDataView::updateSlowLoad);
    return slowLoad_;
}

QFrame* SQLTableDataView::loadProblemLine()
{
    loadProblem_ = new QFrame(this);
    loadProblem_->setObjectName(QStringLiteral("loadProblem"));
    loadProblem_->setStyleSheet(QStringLiteral("QFrame#loadProblem { background: %1; border-radius: 6px; }")
                                    .arg(theme::css(theme::withOpacity(theme::error, 0.15))));
    auto* row = new QHBoxLayout(loadProblem_);
    row->setContentsMargins(10, 4, 6, 4);
    loadProblemText_ = new QLabel(loadProblem_);
    loadProblemText_->setObjectName(QStringLiteral("loadProblemText"));
    loadProblemText_->setWordWrap(true);
    row->addWidget(loadProblemText_, 1);
    auto* retry = textButton(tr("Retry"), loadProblem_);
    retry->setObjectName(QStringLiteral("retryLoadButton"));
    connect(retry, &QPushButton::clicked, this, &SQLTableDataView::retryLoad);
    row->addWidget(retry);
    loadProblem_->hide();
    return loadProblem_;
}

void SQLTableDataView::updateSlowLoad()
{
    // Rounded: the timers that call this may fire a little early.
    const qint64 seconds = readClock_->isValid() ? (readClock_->elapsed() + 500) / 1000 : 0;
    slowLoadText_->setText(tr("Waiting for the server… %1 s").arg(seconds));
}

void SQLTableDataView::showLoadProblem(const QString& text)
{
    loadProblemText_->setText(text);
    loadProblem_->show();
}

void SQLTableDataView::makeGridColumns()
{
    std::vector<GridColumn> columns;
    // A row's buttons act on its whole key: they show once, in its first key column.
    bool rowButtonsPlaced = false;
    for (const SQLColumn& c : sqlColumns_) {
        GridColumn column;
        column.key = c.name;
        column.title = c.name;
        column.width = c.isPrimaryKey() ? 120 : 100;
        column.minWidth = 60;
        column.sortable = true;
        // NULL reads apart from a text "NULL": dimmed and slanted.
        column.defaultValue = QStringLiteral("NULL");
        column.defaultValueStyle = GridTextStyle{.color = theme::muted, .italic = true};
        const SQLSort sorted = sort();
        column.sort = c.name == sorted.column ? sorted.order : GridSortState::none;
        if (c.isPrimaryKey() && !rowButtonsPlaced) {
            rowButtonsPlaced = true;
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
        // Every foreign-key column, key columns too, links to the row it
        // refers to; a NULL refers to none and shows no arrow.
        if (foreignMapping_.count(c.name)) {
            GridCellButton open;
            open.action = kOpenAction;
            open.icon = VectorIcon::ARROW_FORWARD;
            open.color = theme::primary;
            open.toolTip = tr("Open the referenced row");
            open.width = 25;
            open.visible = [this, name = c.name](int row, const QString&) {
                if (row < 0 || row >= int(rows_.size())) return false;
                const SQLRow& r = rows_[size_t(row)];
                return r.contains(name) && r.value(name).has_value();
            };
            column.trailingButtons = {open};
        }
        // Room for the buttons and a few characters between them.
        int buttons = 0;
        for (const GridCellButton& b : column.leadingButtons) buttons += b.width;
        for (const GridCellButton& b : column.trailingButtons) buttons += b.width;
        column.minWidth = std::max(column.minWidth, buttons + 40);
        column.width = std::max(column.width, column.minWidth);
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
            // A NULL is a null text (the column shows its dimmed "NULL"); an empty value stays an empty text.
            g.cells << (row.contains(column.key) ? row.typed(column.key).cellText() : QString());
        }
        gridRows.push_back(std::move(g));
    }
    grid_->setRows(std::move(gridRows));

    updatePaging();
}

void SQLTableDataView::updatePaging()
{
    showing_->setText(showingText());
    pagination_->setPages(pages_.page(), pages_.pageCount());
    // "Count rows" while the figure is an estimate or missing; "Cancel count" while counting.
    const bool known = pages_.count() && !pages_.countIsEstimate();
    countButton_->setText(counting_ ? tr("Cancel count") : tr("Count rows"));
    countButton_->setVisible(counting_ || !known);
}

void SQLTableDataView::showPage(std::vector<SQLRow> rows)
{
    rows_ = std::move(rows);
    pages_.setPageRows(int(rows_.size()));
    pages_.setRowKeys(rowKeysOf(rows_, sqlColumns_));
    ++loadsFinished_;
    shownPage_ = pages_.page();
    shownSort_ = pages_.sort();
    // A read that succeeds after a failed one takes the failure's banner away.
    if (readFailureShown_) clearError(this);
    readFailureShown_ = false;
    loadCancelled_ = false;
    retries_.clear();
    loadProblem_->hide();
    setStaleRows(false);
    redraw();
    // Another page, a refresh or a search starts at the top left; a sort
    // keeps the columns in view where they were.
    if (keepColumnsInView_) {
        grid_->scrollToFirstRow();
    } else {
        grid_->scrollToStart();
    }
    keepColumnsInView_ = false;
    emit pageShown();
}

void SQLTableDataView::updateSearchView()
{
    clearSearch_->setVisible(pages_.search().has_value());
}

SQLSort SQLTableDataView::sort() const
{
    return SQLSort{pages_.sort().column, pages_.sort().direction};
}

std::optional<SearchSQL> SQLTableDataView::search() const
{
    if (!pages_.search()) return std::nullopt;
    return SearchSQL{pages_.search()->column, pages_.search()->text, pages_.search()->match};
}

std::optional<QString> SQLTableDataView::countedColumn() const
{
    if (sqlColumns_.isEmpty()) return QStringLiteral("id");
    return SQLHelper::countedColumn(sqlColumns_);
}

void SQLTableDataView::setStaleRows(bool stale)
{
    if (staleRows_ == stale) return;
    staleRows_ = stale;
    staleNotice_->setVisible(stale);
    // The old rows stay readable and usable, drawn faded.
    grid_->setDimmed(stale);
}

void SQLTableDataView::readFailed(const QString& message, std::function<void()> retry)
{
    if (SQLHelper::isConnectionLoss(message)) setStaleRows(true);
    readFailureShown_ = true;
    if (SQLHelper::isNoReply(message)) {
        showError(this, message + tr(" Check the server or your network, then press Retry."));
    } else {
        showError(this, message);
    }
    retries_.push_back(std::move(retry));
    showLoadProblem(rows_.empty() ? tr("The table could not be read.")
                                  : tr("The rows below are those shown before the last read failed."));
}

void SQLTableDataView::beginBusy(bool read)
{
    ++busy_;
    busyBar_->show();
    if (!read) return;
    if (reads_++ == 0 || cancelling_) {
        cancelling_ = false;
        readClock_->start();
        slowTimer_->start();
    }
}

void SQLTableDataView::endBusy(bool read)
{
    if (busy_ > 0) --busy_;
    if (busy_ == 0) busyBar_->hide();
    if (!read || reads_ == 0) return;
    if (--reads_ == 0) {
        cancelling_ = false;
        slowTimer_->stop();
        slowTicker_->stop();
        slowLoad_->hide();
    }
}

ScreenTaskOptions SQLTableDataView::busyOptions(bool read)
{
    return {.busy = [this, read](bool on) { on ? beginBusy(read) : endBusy(read); }};
}

SQLRowKey SQLTableDataView::rowKey(int row, const QString& fallbackColumn) const
{
    if (row < 0 || row >= int(rows_.size())) return {};
    SQLRowKey key = pages_.rowKey(row);
    const SQLRow& r = rows_[size_t(row)];
    if (key.empty() && r.contains(fallbackColumn)) {
        if (auto value = r.value(fallbackColumn)) key.emplace_back(fallbackColumn, *value);
    }
    return key;
}

// ---- statements ------------------------------------------------------------

void SQLTableDataView::refreshData()
{
    searchField_->blockSignals(true);
    searchField_->clear();
    searchField_->blockSignals(false);
    searchColumn_->setCurrentIndex(-1);
    searchMatch_->blockSignals(true);
    searchMatch_->setCurrentIndex(0);
    searchMatch_->blockSignals(false);
    pages_.setSearch(std::nullopt);
    // A count still running is of what was shown before.
    if (counting_) cancelCount();
    const quint64 generation = pages_.beginReload();
    const quint64 pageLoad = pages_.pageGeneration();
    updateSearchView();

    retries_.clear();
    refreshing_ = true;

    TableLoadRequest request{menu_->name, sort(), foreignMapping_, sqlColumns_};
    ScreenTaskOptions options = busyOptions(true);
    const quint64 cancels = cancels_;
    options.onError = [this, generation, cancels](const QString& message) {
        if (!pages_.isCurrent(generation) || cancels != cancels_) return;
        refreshing_ = false;
        ++loadsFinished_;
        readFailed(message, [this] { refreshData(); });
        emit pageShown();
    };
    runScreenTask(
        this, loadTable(helper_, std::move(request)),
        [this, generation, pageLoad, cancels](TableLoad load) {
            if (!pages_.isCurrent(generation) || cancels != cancels_) return;
            refreshing_ = false;
            foreignMapping_ = std::move(load.mapping);
            sqlColumns_ = std::move(load.columns);
            pages_.setSort(tableSort(load.sort));
            makeGridColumns();
            searchColumn_->clear();
            for (const SQLColumn& c : sqlColumns_) searchColumn_->addItem(c.name);
            searchColumn_->setCurrentIndex(-1);
            // The table's figure pages until the exact count is in.
            if (largeTable() && menu_->count && !menu_->countIsEstimate) {
                // A count of a large table is not taken again by itself: after
                // a refresh (or a write) it may be out of date.
                menu_->countIsEstimate = true;
                emit countChanged();
            }
            pages_.setCount(menu_->count, menu_->countIsEstimate);
            // A page asked for meanwhile (a sort) shows instead of this one.
            if (pages_.isCurrentPageLoad(pageLoad)) showPage(std::move(load.rows));
            if (!largeTable()) count();
        },
        std::move(options));
}

bool SQLTableDataView::largeTable() const
{
    return menu_->count && *menu_->count > kCountOnRequestRows;
}

void SQLTableDataView::count()
{
    // The last count asked for is the one that counts: one running still is
    // stopped, and the new one starts when it has ended (so that the stop
    // cannot reach the new one).
    if (counting_) {
        recount_ = true;
        cancelCount();
        return;
    }
    const quint64 generation = pages_.generation();
    const quint64 counts = ++counts_;
    const std::optional<SearchSQL> counted = search();
    const bool whole = !counted || !counted->applies();
    counting_ = true;
    countCancelled_ = false;
    updatePaging();
    ScreenTaskOptions options = busyOptions(false);
    options.onError = [this, counts](const QString& message) {
        if (counts != counts_) return;
        counting_ = false;
        if (std::exchange(recount_, false)) {
            count();
            return;
        }
        // A stop meant for the count before this one (of a view closed
        // meanwhile) can reach this one: it is taken again, once.
        if (!countCancelled_ && message.startsWith(QLatin1String("ERROR 1317")) && !countRetried_) {
            countRetried_ = true;
            count();
            return;
        }
        // A count the user stopped ends without a word.
        if (!countCancelled_) showError(this, message);
        countCancelled_ = false;
        countRetried_ = false;
        updatePaging();
    };
    runScreenTask(
        this, helper_->countBeside(counted, menu_->name, countedColumn()),
        [this, generation, counts, whole](std::int64_t n) {
            if (counts != counts_) return;
            counting_ = false;
            countRetried_ = false;
            if (std::exchange(recount_, false)) {
                count();
                return;
            }
            if (pages_.isCurrent(generation)) {
                pages_.setCount(n);
                // Only a count of the whole table is the table's size.
                if (whole) {
                    menu_->count = n;
                    menu_->countIsEstimate = false;
                    emit countChanged();
                }
            }
            updatePaging();
        },
        std::move(options));
}

void SQLTableDataView::cancelCount()
{
    if (!counting_) return;
    if (!recount_) countCancelled_ = true;
    countCancelled_ = true;
    ScreenTaskOptions options;
    options.onError = [this](const QString& message) { showError(this, message); };
    runScreenTask(
        this, helper_->cancelCount(), [](bool) {}, std::move(options));
}

void SQLTableDataView::loadData()
{
    const quint64 pageLoad = pages_.beginPageLoad();
    const quint64 cancels = cancels_;
    ScreenTaskOptions options = busyOptions(true);
    options.onError = [this, pageLoad, cancels](const QString& message) {
        if (!pages_.isCurrentPageLoad(pageLoad) || cancels != cancels_) return;
        ++loadsFinished_;
        readFailed(message, [this] { loadData(); });
        emit pageShown();
    };
    runScreenTask(
        this, helper_->loadData(pages_.pageOffset(), sort(), search(), menu_->name),
        [this, pageLoad, cancels](std::vector<SQLRow> rows) {
            if (pages_.isCurrentPageLoad(pageLoad) && cancels == cancels_) showPage(std::move(rows));
        },
        std::move(options));
}

void SQLTableDataView::cancelLoad()
{
    if (reads_ == 0 || cancelling_) return;
    ++cancels_;
    cancelling_ = true;
    loadCancelled_ = true;
    slowTimer_->stop();
    slowTicker_->stop();
    slowLoad_->hide();
    // The page and sort go back to those of the rows on screen.
    if (pages_.sort() != shownSort_) {
        pages_.setSort(shownSort_);
        for (const GridColumn& c : grid_->columns()) {
            const GridSortState state = c.key == shownSort_.column ? shownSort_.direction : GridSortState::none;
            if (c.sort != state) grid_->setSortState(c.key, state);
        }
    }
    if (pages_.page() != shownPage_) pages_.setPage(shownPage_);
    pagination_->setPages(pages_.page(), pages_.pageCount());
    retries_.clear();
    if (refreshing_) {
        retries_.push_back([this] { refreshData(); });
    } else if (pages_.search() && pages_.search()->applies()) {
        retries_.push_back([this] { searchData(); });
    } else {
        retries_.push_back([this] { loadData(); });
    }
    refreshing_ = false;
    showLoadProblem(tr("Loading was cancelled. The rows below are as they were."));
    ++loadsFinished_;
    emit pageShown();

    ScreenTaskOptions options;
    options.onError = [this](const QString& message) { showError(this, message); };
    runScreenTask(
        this, helper_->cancelRunning(), [](bool) {}, std::move(options));
}

void SQLTableDataView::retryLoad()
{
    std::vector<std::function<void()>> retries;
    retries.swap(retries_);
    loadProblem_->hide();
    loadCancelled_ = false;
    if (retries.empty()) retries.push_back([this] { refreshData(); });
    for (auto& retry : retries) retry();
}

void SQLTableDataView::searchData()
{
    const std::optional<TableSearch>& search = pages_.search();
    if (!search || !search->applies()) return;
    pages_.beginReload();
    // The page comes first; the number of matches follows from beside it
    // (for a large table only when asked for).
    pages_.setCount(std::nullopt);
    if (counting_) cancelCount();
    loadData();
    if (!largeTable()) count();
}

void SQLTableDataView::sortBy(const QString& column, GridSortState state)
{
    pages_.setSort(tableSort(SQLSort{column, state}));
    for (const GridColumn& c : grid_->columns()) {
        if (c.key != column && c.sort != GridSortState::none) grid_->setSortState(c.key, GridSortState::none);
    }
    pages_.setPage(1);
    keepColumnsInView_ = true;
    loadData();
}

void SQLTableDataView::changePage(int page)
{
    pages_.setPage(page);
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

void SQLTableDataView::openRow(int row)
{
    if (row < 0 || row >= int(rows_.size())) return;
    for (const SQLColumn& c : sqlColumns_) {
        if (!c.isPrimaryKey()) continue;
        // As the row's edit button does: by its first key column, with its whole key.
        const SQLRow& r = rows_[size_t(row)];
        const std::optional<QString> value = r.contains(c.name) ? r.value(c.name) : std::nullopt;
        if (value) openDocument(RefColumn{menu_->name, c.name}, value, rowKey(row, c.name));
        return;
    }
}

void SQLTableDataView::focusSearch()
{
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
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
    if (menu_->isView) return;
    for (const SQLColumn& c : sqlColumns_) {
        if (c.isPrimaryKey()) {
            openDocument(RefColumn{menu_->name, c.name}, std::nullopt);
            return;
        }
    }
}

void SQLTableDataView::confirmDelete(SQLRowKey key)
{
    const DeleteConfirmation confirmation = deleteConfirmation({QStringLiteral("confirmDeleteDialog"),
        QStringLiteral("cancelDeleteButton"), QStringLiteral("confirmDeleteButton")});
    QWidget* dialog = confirmation.dialog;
    QPushButton* confirm = confirmation.confirm;
    QPointer<QWidget> guard = dialog;
    // The dialog closes once the delete has ended, also when the view has gone.
    QPointer<SQLTableDataView> self = this;
    connect(confirm, &QPushButton::clicked, dialog, [self, guard, key] {
        if (guard) guard->setEnabled(false);
        if (!self) {
            if (guard) closeDialog(guard);
            return;
        }
        async::startDetached(closeWhenDone(self->deleteRow(key), guard), "closing the delete dialog");
    });
    showCenteredDialog(this, dialog);
}

QCoro::Task<bool> SQLTableDataView::deleteRow(SQLRowKey key)
{
    return runScreenTask(
        this, helper_->deleteRowReporting(std::move(key), menu_->name),
        [this](SQLDeleteResult result) {
            if (!result.deleted) {
                showError(this, deleteFailedNotice(result));
                // A row someone else removed goes from the grid too.
                if (rowWasAlreadyGone(result)) refreshData();
                return;
            }
            showSuccess(this, result.notice.value_or(QStringLiteral("Deleted")));
            refreshData();
        },
        busyOptions());
}

} // namespace vantrel
