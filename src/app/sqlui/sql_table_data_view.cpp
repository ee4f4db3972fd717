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

// A flat button that shows only its icon.
QToolButton* iconButton(QWidget* parent, const QString& name, const QString& toolTip, const QIcon& icon, int size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(toolTip);
    button->setIcon(icon);
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QCoro::Task<void> closeWhenDone(QCoro::Task<bool> work, QPointer<QWidget> dialog)
{
    co_await work;
    if (dialog) closeDialog(dialog);
}

} // namespace

SQLTableDataView::SQLTableDataView(
    std::shared_ptr<SQLHelper> helper, std::shared_ptr<SQLSidebarMenu> menu, QWidget* parent)
    : QWidget(parent),
      helper_(std::move(helper)),
      menu_(std::move(menu)),
      controller_(helperTableSource(helper_), menu_->name, menu_->count, menu_->countIsEstimate)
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
    grid_->setPageSize(controller_.pageSize());
    layout->addWidget(grid_, 1);
    connect(grid_, &DataGrid::headerSorted, this, &SQLTableDataView::sortBy);
    connect(grid_, &DataGrid::cellActionTriggered, this, &SQLTableDataView::onCellAction);
    // A double click or Enter on a row opens it in the editor.
    connect(grid_, &DataGrid::cellDoubleClicked, this, [this](int row, const QString&) { openRow(row); });
    connect(grid_, &DataGrid::loaded, this, [this] { grid_->fitColumnsToContent(400); });

    layout->addWidget(bottomLine());
    connectController();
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
        editSearch([&](SearchSQL& search) { search.text = text.isEmpty() ? std::nullopt : std::optional<QString>(text); });
    });
    connect(searchField_, &QLineEdit::returnPressed, this, &SQLTableDataView::searchData);

    searchColumn_ = new QComboBox(box);
    searchColumn_->setObjectName(QStringLiteral("searchColumn"));
    searchColumn_->setPlaceholderText(tr("Column"));
    searchColumn_->setMinimumWidth(110);
    searchColumn_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(searchColumn_);
    connect(searchColumn_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) editSearch([&](SearchSQL& search) { search.column = searchColumn_->itemText(index); });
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
        if (index >= 0)
            editSearch([&](SearchSQL& search) { search.match = SearchMatch(searchMatch_->itemData(index).toInt()); });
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

    clearSearch_ = iconButton(box, QStringLiteral("clearSearchButton"), tr("Clear search"),
        vectorIcon(VectorIcon::CLOSE, theme::muted), 14);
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
    auto* refresh = iconButton(
        line, QStringLiteral("refreshButton"), tr("Refresh"), vectorIcon(VectorIcon::REFRESH, theme::primary), 20);
    connect(refresh, &QToolButton::clicked, this, [this] { refreshData(); });
    row->addWidget(refresh);
    showing_ = new QLabel(line);
    showing_->setObjectName(QStringLiteral("showingText"));
    row->addWidget(showing_);
    countButton_ = textButton(tr("Count rows"), line);
    countButton_->setObjectName(QStringLiteral("countRowsButton"));
    countButton_->setToolTip(tr("Count the rows exactly (the count runs beside the table and can be cancelled)"));
    connect(countButton_, &QPushButton::clicked, this, [this] { isCounting() ? cancelCount() : count(); });
    countButton_->hide();
    row->addWidget(countButton_);
    pagination_ = new CustomGridPagination(line);
    pagination_->setObjectName(QStringLiteral("sqlPagination"));
    connect(pagination_, &CustomGridPagination::pageRequested, this, &SQLTableDataView::changePage);
    row->addWidget(pagination_, 1);
    return line;
}

namespace {

// A tinted line above the rows: a text and a button that does `action`;
// hidden at first.
QFrame* noticeLine(QWidget* parent, const QString& name, const QColor& tint, QLabel*& text, const QString& buttonText,
    const QString& buttonName, SQLTableController* controller, void (SQLTableController::*action)())
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 6px; }")
                             .arg(name, theme::css(theme::withOpacity(tint, 0.15))));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(10, 4, 6, 4);
    text = new QLabel(frame);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* button = textButton(buttonText, frame);
    button->setObjectName(buttonName);
    QObject::connect(button, &QPushButton::clicked, controller, action);
    row->addWidget(button);
    frame->hide();
    return frame;
}

} // namespace

// "Waiting for the server… N s" with "Cancel", shown once a read has taken a second.
QFrame* SQLTableDataView::slowLoadLine()
{
    slowLoad_ = noticeLine(this, QStringLiteral("slowLoad"), theme::secondary, slowLoadText_, tr("Cancel"),
        QStringLiteral("cancelLoadButton"), &controller_, &SQLTableController::cancelLoad);
    readClock_ = std::make_unique<QElapsedTimer>();
    slowTimer_ = new QTimer(this);
    slowTimer_->setSingleShot(true);
    slowTimer_->setInterval(1000);
    connect(slowTimer_, &QTimer::timeout, this, [this] {
        if (!controller_.reading()) return;
        updateSlowLoad();
        slowLoad_->show();
        slowTicker_->start();
    });
    slowTicker_ = new QTimer(this);
    slowTicker_->setInterval(1000);
    connect(slowTicker_, &QTimer::timeout, this, &SQLTableDataView::updateSlowLoad);
    return slowLoad_;
}

// What a failed or cancelled read left, with "Retry".
QFrame* SQLTableDataView::loadProblemLine()
{
    loadProblem_ = noticeLine(this, QStringLiteral("loadProblem"), theme::error, loadProblemText_, tr("Retry"),
        QStringLiteral("retryLoadButton"), &controller_, &SQLTableController::retry);
    return loadProblem_;
}

void SQLTableDataView::updateSlowLoad()
{
    // Rounded: the timers that call this may fire a little early.
    const qint64 seconds = readClock_->isValid() ? (readClock_->elapsed() + 500) / 1000 : 0;
    slowLoadText_->setText(tr("Waiting for the server… %1 s").arg(seconds));
}

void SQLTableDataView::showLoadProblem()
{
    const std::optional<QString>& problem = controller_.loadProblem();
    loadProblemText_->setText(problem.value_or(QString()));
    loadProblem_->setVisible(problem.has_value());
}

void SQLTableDataView::makeGridColumns()
{
    std::vector<GridColumn> columns;
    // A row's buttons act on its whole key: they show once, in its first key column.
    bool rowButtonsPlaced = false;
    for (const SQLColumn& c : sqlColumns()) {
        GridColumn column;
        column.key = c.name;
        column.title = c.name;
        column.width = c.isPrimaryKey() ? 120 : 100;
        column.minWidth = 60;
        column.sortable = true;
        // NULL reads apart from a text "NULL": dimmed and slanted.
        column.defaultValue = QStringLiteral("NULL");
        column.defaultValueStyle = GridTextStyle{.color = theme::muted, .italic = true};
        column.sort = c.name == sort().column ? sort().order : GridSortState::none;
        if (c.isPrimaryKey() && !rowButtonsPlaced) {
            rowButtonsPlaced = true;
            column.leadingButtons = {
                GridCellButton{kDeleteAction, VectorIcon::CLOSE, widget_colors::red, tr("Delete"), 22, 14},
                GridCellButton{kEditAction, VectorIcon::EDIT, widget_colors::blue, tr("Edit"), 22, 14}};
        }
        // Every foreign-key column, key columns too, links to the row it
        // refers to; a NULL refers to none and shows no arrow.
        if (foreignMapping().count(c.name)) {
            GridCellButton open{kOpenAction, VectorIcon::ARROW_FORWARD, theme::primary, tr("Open the referenced row"), 25};
            open.visible = [this, name = c.name](int row, const QString&) {
                if (row < 0 || row >= int(rows().size())) return false;
                const SQLRow& r = rows()[size_t(row)];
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

GridRow SQLTableDataView::gridRow(size_t index) const
{
    const SQLRow& row = rows()[index];
    const std::vector<GridColumn>& columns = grid_->columns();
    GridRow g;
    g.key = QString::number(index);
    g.cells.reserve(qsizetype(columns.size()));
    for (const GridColumn& column : columns) {
        // A NULL is a null text (the column shows its dimmed "NULL"); an empty value stays an empty text.
        g.cells << (row.contains(column.key) ? row.typed(column.key).cellText() : QString());
    }
    return g;
}

void SQLTableDataView::redraw()
{
    std::vector<GridRow> gridRows;
    gridRows.reserve(rows().size());
    for (size_t r = 0; r < rows().size(); ++r) gridRows.push_back(gridRow(r));
    grid_->setRows(std::move(gridRows));

    updatePaging();
}

void SQLTableDataView::updatePaging()
{
    showing_->setText(showingText());
    pagination_->setPages(controller_.page(), controller_.pageCount());
    // "Count rows" while the figure is an estimate or missing; "Cancel count" while counting.
    const bool known = controller_.rowCount() && !controller_.countIsEstimate();
    countButton_->setText(isCounting() ? tr("Cancel count") : tr("Count rows"));
    countButton_->setVisible(isCounting() || !known);
}

void SQLTableDataView::connectController()
{
    connect(&controller_, &SQLTableController::columnsChanged, this, &SQLTableDataView::showColumns);
    connect(&controller_, &SQLTableController::rowsShown, this, &SQLTableDataView::showRows);
    connect(&controller_, &SQLTableController::sortChanged, this, &SQLTableDataView::showSort);
    connect(&controller_, &SQLTableController::pagingChanged, this, &SQLTableDataView::updatePaging);
    connect(&controller_, &SQLTableController::loadProblemChanged, this, &SQLTableDataView::showLoadProblem);
    connect(&controller_, &SQLTableController::staleRowsChanged, this, &SQLTableDataView::setStaleRows);
    connect(&controller_, &SQLTableController::readFailed, this, &SQLTableDataView::readFailed);
    connect(&controller_, &SQLTableController::loadEnded, this, &SQLTableDataView::pageShown);
    connect(&controller_, &SQLTableController::readingChanged, this, &SQLTableDataView::setReading);
    connect(&controller_, &SQLTableController::busyChanged, this, &SQLTableDataView::updateBusy);
    connect(&controller_, &SQLTableController::countFailed, this,
        [this](const Failure& failure) { showError(this, failure.message); });
    connect(&controller_, &SQLTableController::tableRowsChanged, this, [this] {
        menu_->count = controller_.tableRows();
        menu_->countIsEstimate = controller_.tableRowsEstimated();
        emit countChanged();
    });
    connect(&controller_, &SQLTableController::rowReplaced, this,
        [this](int index) { grid_->replaceRow(index, gridRow(size_t(index))); });
}

void SQLTableDataView::showColumns()
{
    makeGridColumns();
    searchColumn_->clear();
    for (const SQLColumn& c : sqlColumns()) searchColumn_->addItem(c.name);
    searchColumn_->setCurrentIndex(-1);
}

void SQLTableDataView::showRows(bool keepColumns)
{
    // A read that succeeds after a failed one takes the failure's banner away.
    if (readFailureShown_) clearError(this);
    readFailureShown_ = false;
    redraw();
    // Another page, a refresh or a search starts at the top left; a sort
    // keeps the columns in view where they were.
    if (keepColumns) {
        grid_->scrollToFirstRow();
    } else {
        grid_->scrollToStart();
    }
}

// The grid's marks follow the sort the rows are read in.
void SQLTableDataView::showSort()
{
    for (const GridColumn& c : grid_->columns()) {
        const GridSortState state = c.key == sort().column ? sort().order : GridSortState::none;
        if (c.sort != state) grid_->setSortState(c.key, state);
    }
}

void SQLTableDataView::updateSearchView()
{
    clearSearch_->setVisible(search().has_value());
}

void SQLTableDataView::editSearch(const std::function<void(SearchSQL&)>& edit)
{
    SearchSQL search = controller_.typedSearch().value_or(SearchSQL{});
    edit(search);
    controller_.setSearch(std::move(search));
    updateSearchView();
}

void SQLTableDataView::setStaleRows(bool stale)
{
    staleNotice_->setVisible(stale);
    // The old rows stay readable and usable, drawn faded.
    grid_->setDimmed(stale);
}

void SQLTableDataView::readFailed(const Failure& failure)
{
    readFailureShown_ = true;
    const bool noAnswer = failure.kind == Failure::Kind::noAnswer;
    showError(this, noAnswer ? failure.message + tr(" Check the server or your network, then press Retry.") : failure.message);
}

void SQLTableDataView::setReading(bool reading)
{
    if (reading) {
        readClock_->start();
        slowTimer_->start();
    } else {
        slowTimer_->stop();
        slowTicker_->stop();
        slowLoad_->hide();
    }
}

void SQLTableDataView::updateBusy()
{
    busyBar_->setVisible(isBusy());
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
    controller_.refresh();
    updateSearchView();
}

void SQLTableDataView::count()
{
    controller_.count();
}

void SQLTableDataView::cancelCount()
{
    controller_.cancelCount();
}

void SQLTableDataView::loadData()
{
    controller_.showPage(controller_.page());
}

void SQLTableDataView::searchData()
{
    controller_.search();
}

void SQLTableDataView::sortBy(const QString& column, GridSortState state)
{
    for (const GridColumn& c : grid_->columns()) {
        if (c.key != column && c.sort != GridSortState::none) grid_->setSortState(c.key, GridSortState::none);
    }
    controller_.sortBy(SQLSort{column, state});
}

void SQLTableDataView::changePage(int page)
{
    controller_.showPage(page);
}

// ---- rows ------------------------------------------------------------------

void SQLTableDataView::onCellAction(int row, const QString& key, const QString& action)
{
    if (row < 0 || row >= int(rows().size())) return;
    const SQLRow& r = rows()[size_t(row)];
    const std::optional<QString> value = r.contains(key) ? r.value(key) : std::nullopt;
    if (action == kOpenAction) {
        // A NULL foreign key references no row.
        auto ref = foreignMapping().find(key);
        if (!value || ref == foreignMapping().end()) return;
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
    if (row < 0 || row >= int(rows().size())) return;
    for (const SQLColumn& c : sqlColumns()) {
        if (!c.isPrimaryKey()) continue;
        // As the row's edit button does: by its first key column, with its whole key.
        const SQLRow& r = rows()[size_t(row)];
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
    const bool thisTable = ref.tableName == menu_->name;
    auto* view = new SQLDocumentView(helper_, std::move(ref), std::move(keyValue), std::move(rowKey));
    // A row of another table (a foreign key followed) changes nothing here.
    if (thisTable) {
        connect(view, &SQLDocumentView::rowsChanged, this, &SQLTableDataView::refreshData);
        connect(view, &SQLDocumentView::rowStored, this, &SQLTableDataView::showStoredRow);
    }
    vantrelDialog(this, view);
}

void SQLTableDataView::showStoredRow(const SQLRowKey& shownKey, const SQLRow& row)
{
    // The row stays where it was shown, with the page, the selection and the
    // scroll position; one that is not on the page any more is read with it.
    const int index = controller_.rowWithKey(shownKey);
    if (index < 0) {
        refreshData();
        return;
    }
    controller_.replaceRow(index, row);
}

void SQLTableDataView::addItem()
{
    if (menu_->isView) return;
    for (const SQLColumn& c : sqlColumns()) {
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
    QPointer<QWidget> guard = dialog;
    // The dialog closes once the delete has ended, or with the view.
    connect(confirmation.confirm, &QPushButton::clicked, this, [this, guard, key] {
        if (guard) guard->setEnabled(false);
        async::startDetached(closeWhenDone(deleteRow(key), guard), "closing the delete dialog");
    });
    connect(this, &QObject::destroyed, dialog, [dialog] { closeDialog(dialog); });
    showCenteredDialog(this, dialog);
}

QCoro::Task<bool> SQLTableDataView::deleteRow(SQLRowKey key)
{
    ScreenTaskOptions options{.busy = [this](bool on) {
        deletes_ += on ? 1 : -1;
        updateBusy();
    }};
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
        std::move(options));
}

} // namespace vantrel
