#include "widgets/data_grid.h"

#include "core/visible_text.h"
#include "widgets/data_grid_cell_layout.h"
#include "widgets/data_grid_delegate.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vantrel {

namespace {

// Sizing or hiding a section of a header that may repaint looks up where the
// section is on screen, which walks all the sections before it once any has
// changed: column by column, thousands of columns would cost the square of
// their count. With updates off the header skips that, and repaints once.
class HeaderBatch {
public:
    explicit HeaderBatch(std::initializer_list<QTableView*> views)
    {
        for (QTableView* v : views) {
            QHeaderView* h = v->horizontalHeader();
            if (!h->updatesEnabled()) continue;
            h->setUpdatesEnabled(false);
            headers_.push_back(h);
        }
    }
    ~HeaderBatch()
    {
        for (QHeaderView* h : headers_) h->setUpdatesEnabled(true);
    }
    HeaderBatch(const HeaderBatch&) = delete;
    HeaderBatch& operator=(const HeaderBatch&) = delete;

private:
    std::vector<QHeaderView*> headers_;
};

} // namespace

GridSortState nextSortState(GridSortState state)
{
    switch (state) {
    case GridSortState::none:
        return GridSortState::ascending;
    case GridSortState::ascending:
        return GridSortState::descending;
    case GridSortState::descending:
        return GridSortState::none;
    }
    return GridSortState::none;
}

DataGrid::DataGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dataGrid"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    model_ = new DataGridModel(this);
    main_ = new DataGridTableView(this, this);
    main_->setObjectName(QStringLiteral("dataGridTable"));
    main_->setModel(model_);
    frozen_ = new DataGridTableView(this, main_);
    frozen_->setObjectName(QStringLiteral("dataGridFrozenTable"));
    frozen_->setModel(model_);
    frozen_->setSelectionModel(main_->selectionModel());
    frozen_->setFrameShape(QFrame::NoFrame);
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->horizontalHeader()->setSectionsMovable(false);
    main_->horizontalHeader()->setSectionsMovable(true);
    main_->viewport()->stackUnder(frozen_);
    frozen_->hide();
    auto* delegate = new DataGridDelegate(this, this);
    main_->setItemDelegate(delegate);
    frozen_->setItemDelegate(delegate);
    layout_->addWidget(main_, 1);

    for (DataGridTableView* v : {main_, frozen_}) {
        auto* h = static_cast<DataGridHeader*>(v->horizontalHeader());
        connect(h, &QHeaderView::sectionClicked, this, &DataGrid::headerClicked);
        connect(h, &DataGridHeader::menuRequested, this, &DataGrid::openColumnMenu);
        connect(v, &QTableView::doubleClicked, this, &DataGrid::reportDoubleClick);
        connect(h, &QHeaderView::sectionResized, this, [this, v](int logical, int, int size) {
            if (syncing_ || logical >= int(columns().size())) return;
            syncing_ = true;
            const int w = std::max(size, columns()[size_t(logical)].minWidth);
            for (DataGridTableView* o : {main_, frozen_})
                if (o->columnWidth(logical) != w) o->setColumnWidth(logical, w);
            syncing_ = false;
            updateFrozenGeometry();
        });
    }
    connect(main_->horizontalHeader(), &QHeaderView::sectionMoved, this, &DataGrid::onSectionMoved);
    connect(main_, &DataGridTableView::viewportMoved, this, &DataGrid::updateFrozenGeometry);
    connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, main_->verticalScrollBar(), &QScrollBar::setValue);
    connect(main_->verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(), &QScrollBar::setValue);
}

DataGrid::~DataGrid()
{
    // The views call back into the grid (signals, the header's height) while
    // they are taken down. Left to QWidget's destructor that happens after
    // this object has stopped being a DataGrid: stop the signals and take the
    // views down now, while the grid is whole.
    for (DataGridTableView* v : {frozen_, main_}) {
        v->disconnect(this);
        v->horizontalHeader()->disconnect(this);
        v->verticalScrollBar()->disconnect(this);
    }
    delete main_; // and frozen_, its child
    main_ = frozen_ = nullptr;
}

int DataGrid::columnIndex(const QString& key) const
{
    return model_->columnIndex(key);
}

const GridColumn* DataGrid::column(const QString& key) const
{
    const int i = columnIndex(key);
    return i < 0 ? nullptr : &columns()[size_t(i)];
}

QString DataGrid::cellText(int loadedRow, int column) const
{
    return model_->cellText(loadedRow, column);
}

QString DataGrid::cellText(int loadedRow, const QString& key) const
{
    return cellText(loadedRow, columnIndex(key));
}

void DataGrid::setColumns(std::vector<GridColumn> columns)
{
    model_->setColumns(std::move(columns));
    rebuildViews();
    scheduleLoaded();
}

void DataGrid::setColumnGroups(std::vector<GridColumnGroup> groups)
{
    groups_ = std::move(groups);
    for (DataGridTableView* v : {main_, frozen_}) {
        v->horizontalHeader()->updateGeometry();
        // The header's height follows its size hint only after a geometry update.
        v->horizontalHeader()->setFixedHeight(
            groups_.empty() ? DataGridHeader::rowHeight : 2 * DataGridHeader::rowHeight);
        v->horizontalHeader()->viewport()->update();
    }
    updateFrozenGeometry();
}

void DataGrid::setRows(std::vector<GridRow> rows)
{
    model_->setRows(std::move(rows));
    scheduleLoaded();
}

void DataGrid::setRowSource(std::function<QStringList(int loadedRow)> source)
{
    model_->setRowSource(std::move(source));
}

void DataGrid::rebuildViews()
{
    syncing_ = true;
    const int n = int(columns().size());
    {
        const HeaderBatch batch{main_, frozen_};
        for (int i = 0; i < n; ++i) {
            const GridColumn& c = columns()[size_t(i)];
            main_->setColumnHidden(i, false);
            main_->setColumnWidth(i, std::max(c.width, c.minWidth));
            frozen_->setColumnWidth(i, std::max(c.width, c.minWidth));
            frozen_->setColumnHidden(i, !c.frozen);
        }
        // Frozen columns are shown first, in their given order; the cells keep
        // the order of the columns as given.
        QHeaderView* h = main_->horizontalHeader();
        int nextFrozen = 0;
        for (int i = 0; i < n; ++i)
            if (columns()[size_t(i)].frozen) h->moveSection(h->visualIndex(i), nextFrozen++);
    }
    syncing_ = false;
    const int fh = groups_.empty() ? DataGridHeader::rowHeight : 2 * DataGridHeader::rowHeight;
    main_->horizontalHeader()->setFixedHeight(fh);
    frozen_->horizontalHeader()->setFixedHeight(fh);
    updateFrozenGeometry();
}

int DataGrid::frozenCount() const
{
    return int(std::count_if(columns().begin(), columns().end(), [](const GridColumn& c) { return c.frozen; }));
}

int DataGrid::frozenWidth() const
{
    int w = 0;
    for (size_t i = 0; i < columns().size(); ++i)
        if (columns()[i].frozen && !main_->isColumnHidden(int(i))) w += main_->columnWidth(int(i));
    return w;
}

void DataGrid::updateFrozenGeometry()
{
    const int fw = frozenWidth();
    if (fw <= 0) {
        frozen_->hide();
        return;
    }
    const int f = main_->frameWidth();
    frozen_->setGeometry(f, f, fw, main_->viewport()->height() + main_->horizontalHeader()->height());
    frozen_->show();
    frozen_->raise();
}

void DataGrid::scheduleLoaded()
{
    if (loadedPending_) return;
    loadedPending_ = true;
    QTimer::singleShot(0, this, [this] {
        loadedPending_ = false;
        emit loaded();
    });
}

void DataGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateFrozenGeometry();
}

void DataGrid::onSectionMoved(int logical, int oldVisual, int newVisual)
{
    if (syncing_ || logical >= int(columns().size())) return;
    const GridColumn& c = columns()[size_t(logical)];
    const int fc = frozenCount();
    QHeaderView* h = main_->horizontalHeader();
    syncing_ = true;
    if (c.frozen || !c.movable)
        h->moveSection(newVisual, oldVisual); // stays where it was
    else if (newVisual < fc)
        h->moveSection(newVisual, fc); // frozen columns keep the start
    syncing_ = false;
    updateFrozenGeometry();
}

// ---- pages

void DataGrid::setPageSize(int rows)
{
    model_->setPageSize(rows);
}

void DataGrid::setPage(int page)
{
    const int h = main_->horizontalScrollBar()->value();
    const bool changed = model_->setPage(page);
    main_->verticalScrollBar()->setValue(0);
    main_->horizontalScrollBar()->setValue(h);
    if (changed) emit pageChanged(model_->page());
}

void DataGrid::setFooter(QWidget* footer)
{
    if (footer_ == footer) return;
    if (footer_) {
        layout_->removeWidget(footer_);
        footer_->hide();
        footer_->deleteLater();
    }
    footer_ = footer;
    if (footer_) {
        footer_->setParent(this);
        layout_->addWidget(footer_);
        footer_->show();
    }
}

// ---- columns

GridSortState DataGrid::sortState(const QString& key) const
{
    const GridColumn* c = column(key);
    return c ? c->sort : GridSortState::none;
}

void DataGrid::setSortState(const QString& key, GridSortState state)
{
    model_->setSortState(key, state);
    main_->horizontalHeader()->viewport()->update();
    frozen_->horizontalHeader()->viewport()->update();
}

void DataGrid::headerClicked(int logical)
{
    if (logical < 0 || logical >= int(columns().size())) return;
    const GridColumn& c = columns()[size_t(logical)];
    if (!c.sortable) return;
    const QString key = c.key;
    const GridSortState next = nextSortState(c.sort);
    setSortState(key, next);
    emit headerSorted(key, next);
}

void DataGrid::setColumnHidden(const QString& key, bool hidden)
{
    const int i = columnIndex(key);
    if (i < 0) return;
    main_->setColumnHidden(i, hidden);
    frozen_->setColumnHidden(i, hidden || !columns()[size_t(i)].frozen);
    main_->horizontalHeader()->viewport()->update();
    updateFrozenGeometry();
}

bool DataGrid::isColumnHidden(const QString& key) const
{
    const int i = columnIndex(key);
    return i < 0 || main_->isColumnHidden(i);
}

void DataGrid::setColumnWidth(const QString& key, int width)
{
    const int i = columnIndex(key);
    if (i >= 0) main_->setColumnWidth(i, width); // synced to the frozen view
}

int DataGrid::columnWidth(const QString& key) const
{
    const int i = columnIndex(key);
    return i < 0 ? 0 : main_->columnWidth(i);
}

void DataGrid::moveColumn(const QString& key, int visualIndex)
{
    const int i = columnIndex(key);
    if (i < 0) return;
    QHeaderView* h = main_->horizontalHeader();
    h->moveSection(h->visualIndex(i), std::clamp(visualIndex, 0, h->count() - 1));
}

std::vector<GridVisibleColumn> DataGrid::visibleColumns() const
{
    std::vector<GridVisibleColumn> out;
    const QHeaderView* h = main_->horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int l = h->logicalIndex(v);
        if (l < 0 || l >= int(columns().size()) || h->isSectionHidden(l)) continue;
        out.push_back({columns()[size_t(l)].key, columns()[size_t(l)].title});
    }
    return out;
}

void DataGrid::fitColumnsToContent(int cap, const QStringList& except)
{
    QFont hf = main_->horizontalHeader()->font();
    hf.setBold(true);
    const QFontMetrics hfm(hf);
    const int offset = pageOffset();
    const int n = rowsOnPage();
    constexpr qreal slack = grid_cell::estimateSlack;
    constexpr int maxShaped = 8;
    std::vector<std::pair<qreal, QString>> texts;
    texts.reserve(size_t(n));
    // Columns mostly share a font: their advance tables are shared too.
    std::vector<grid_cell::AdvanceTable> tables;
    const auto tableFor = [&](const QFont& font) -> grid_cell::AdvanceTable& {
        for (grid_cell::AdvanceTable& t : tables)
            if (t.font() == font) return t;
        return tables.emplace_back(font);
    };
    std::vector<int> widths(columns().size(), -1);
    for (size_t i = 0; i < columns().size(); ++i) {
        const GridColumn& c = columns()[i];
        if (except.contains(c.key) || main_->isColumnHidden(int(i))) continue;
        int w = hfm.horizontalAdvance(visibleText(c.title)) + 2 * grid_cell::padding + DataGridHeader::menuGlyphWidth
            + 4 + (c.sort != GridSortState::none ? 18 : 0);
        const QFont font = grid_cell::font(main_->font(), c);
        const QFontMetrics fm(font);
        grid_cell::AdvanceTable& advances = tableFor(font);
        const int extra = grid_cell::buttonsWidth(c) + 2 * grid_cell::padding + 8;
        // Shaping a text is the costly part: the estimates put the widest
        // first, and only the texts that may be wider than the width found
        // so far are shaped.
        texts.clear();
        for (int r = 0; r < n; ++r) {
            QString text = model_->shownText(offset + r, int(i));
            const std::optional<qreal> estimate = advances.estimate(text);
            texts.emplace_back(estimate.value_or(std::numeric_limits<qreal>::max()), std::move(text));
        }
        std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Texts of one width (numbers, dates) would all be shaped: past a few,
        // the estimate with its slack stands for the shaped width.
        int shaped = 0;
        for (size_t t = 0; t < texts.size() && w < cap; ++t) {
            const auto& [estimate, text] = texts[t];
            if (estimate + slack + extra <= w) break;
            if (t > 0 && text == texts[t - 1].second) continue;
            if (++shaped > maxShaped && estimate < std::numeric_limits<qreal>::max())
                w = std::max(w, int(std::ceil(estimate + slack)) + extra);
            else
                w = std::max(w, fm.horizontalAdvance(text) + extra);
        }
        widths[i] = std::min(std::max(w, c.minWidth), cap);
    }
    // Both views take the widths in one batch; the frozen columns are placed once.
    syncing_ = true;
    {
        const HeaderBatch batch{main_, frozen_};
        for (size_t i = 0; i < widths.size(); ++i) {
            if (widths[i] < 0) continue;
            main_->setColumnWidth(int(i), widths[i]);
            frozen_->setColumnWidth(int(i), widths[i]);
        }
    }
    syncing_ = false;
    updateFrozenGeometry();
}

void DataGrid::addColumnMenuEntry(const QString& action, const QString& text)
{
    menuEntries_.push_back({action, text});
}

QMenu* DataGrid::makeColumnMenu(const QString& key, QWidget* parent)
{
    auto* menu = new QMenu(parent ? parent : this);
    menu->setObjectName(QStringLiteral("columnMenu"));
    QAction* hide = menu->addAction(QStringLiteral("Hide column"));
    hide->setObjectName(QStringLiteral("hideColumnAction"));
    hide->setEnabled(visibleColumns().size() > 1);
    connect(hide, &QAction::triggered, this, [this, key] { setColumnHidden(key, true); });
    QAction* choose = menu->addAction(QStringLiteral("Choose columns"));
    choose->setObjectName(QStringLiteral("chooseColumnsAction"));
    connect(choose, &QAction::triggered, this, [this] { showColumnChooser(); });
    if (!menuEntries_.empty()) menu->addSeparator();
    for (const MenuEntry& e : menuEntries_) {
        QAction* a = menu->addAction(e.text);
        connect(a, &QAction::triggered, this, [this, action = e.action, key] { emit columnMenuTriggered(action, key); });
    }
    return menu;
}

void DataGrid::openColumnMenu(int logical, const QPoint& globalPos)
{
    if (logical < 0 || logical >= int(columns().size())) return;
    QMenu* menu = makeColumnMenu(columns()[size_t(logical)].key, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

QWidget* DataGrid::showColumnChooser()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("columnChooser"));
    dialog->setWindowTitle(QStringLiteral("Choose columns"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* l = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("columnChooserList"));
    const QHeaderView* h = main_->horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int i = h->logicalIndex(v);
        auto* item = new QListWidgetItem(visibleText(columns()[size_t(i)].title), list);
        item->setData(Qt::UserRole, columns()[size_t(i)].key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(main_->isColumnHidden(i) ? Qt::Unchecked : Qt::Checked);
    }
    connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        setColumnHidden(item->data(Qt::UserRole).toString(), item->checkState() != Qt::Checked);
    });
    l->addWidget(list);
    dialog->resize(280, 360);
    dialog->show();
    return dialog;
}

// ---- selection

QString DataGrid::selectionAsText() const
{
    const QModelIndexList selected = main_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return {};
    std::set<int> rows;
    std::set<std::pair<int, int>> cells;
    std::set<int> visuals;
    const QHeaderView* h = main_->horizontalHeader();
    for (const QModelIndex& i : selected) {
        if (main_->isColumnHidden(i.column())) continue;
        rows.insert(i.row());
        visuals.insert(h->visualIndex(i.column()));
        cells.insert({i.row(), i.column()});
    }
    QStringList lines;
    for (int r : rows) {
        QStringList fields;
        for (int v : visuals) {
            const int c = h->logicalIndex(v);
            QString t = cells.count({r, c}) ? cellText(pageOffset() + r, c) : QString();
            t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            fields << t;
        }
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void DataGrid::copySelection() const
{
    const QString text = selectionAsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void DataGrid::setRowHeight(int height)
{
    rowHeight_ = height;
    main_->verticalHeader()->setDefaultSectionSize(height);
    frozen_->verticalHeader()->setDefaultSectionSize(height);
}

void DataGrid::setDimmed(bool dimmed)
{
    if (dimmed_ == dimmed) return;
    dimmed_ = dimmed;
    main_->viewport()->update();
    frozen_->viewport()->update();
}

void DataGrid::scrollToStart()
{
    main_->horizontalScrollBar()->setValue(0);
    scrollToFirstRow();
}

void DataGrid::scrollToFirstRow()
{
    main_->verticalScrollBar()->setValue(0); // the frozen view follows
}

QRect DataGrid::cellRect(int pageRow, const QString& key, QTableView** view) const
{
    const int c = columnIndex(key);
    if (c < 0) return {};
    QTableView* v = columns()[size_t(c)].frozen ? static_cast<QTableView*>(frozen_) : main_;
    if (view) *view = v;
    return v->visualRect(model_->index(pageRow, c));
}

QRect DataGrid::cellButtonRect(int pageRow, const QString& key, const QString& action, QTableView** view) const
{
    const QRect r = cellRect(pageRow, key, view);
    const int c = columnIndex(key);
    if (r.isNull() || c < 0) return {};
    const grid_cell::Layout l
        = grid_cell::layout(columns()[size_t(c)], r, pageOffset() + pageRow, cellText(pageOffset() + pageRow, c));
    for (const auto& [b, rect] : l.buttons)
        if (b->action == action) return rect;
    return {};
}

void DataGrid::reportAction(const QModelIndex& index, const QString& action)
{
    if (!index.isValid()) return;
    emit cellActionTriggered(pageOffset() + index.row(), columns()[size_t(index.column())].key, action);
}

void DataGrid::reportDoubleClick(const QModelIndex& index)
{
    if (!index.isValid()) return;
    emit cellDoubleClicked(pageOffset() + index.row(), columns()[size_t(index.column())].key);
}

} // namespace vantrel
