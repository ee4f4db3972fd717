#include "widgets/data_grid.h"

#include "ui/theme.h"
#include "widgets/widget_colors.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace vantrel {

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

namespace {

constexpr int cellPadding = 8;
const QColor headerBackground{0xFA, 0xFA, 0xFA};
const QColor borderColor{0xE0, 0xE0, 0xE0};

QFont cellFont(const QFont& base, const GridColumn& c)
{
    QFont f = base;
    if (c.textStyle) {
        if (c.textStyle->pixelSize > 0) f.setPixelSize(c.textStyle->pixelSize);
        f.setItalic(c.textStyle->italic);
        f.setBold(c.textStyle->bold);
    }
    return f;
}

struct CellLayout {
    std::vector<std::pair<const GridCellButton*, QRect>> buttons;
    QRect text;
};

CellLayout layoutCell(const GridColumn& c, const QRect& r, int loadedRow, const QString& text)
{
    CellLayout l;
    int left = r.left() + (c.leadingButtons.empty() ? cellPadding : 4);
    for (const GridCellButton& b : c.leadingButtons) {
        if (b.visible && !b.visible(loadedRow, text)) continue;
        l.buttons.emplace_back(&b, QRect(left, r.top(), b.width, r.height()));
        left += b.width;
    }
    int right = r.right() + 1;
    bool trailing = false;
    for (auto it = c.trailingButtons.rbegin(); it != c.trailingButtons.rend(); ++it) {
        if (it->visible && !it->visible(loadedRow, text)) continue;
        right -= it->width;
        l.buttons.emplace_back(&*it, QRect(right, r.top(), it->width, r.height()));
        trailing = true;
    }
    if (left != r.left() + cellPadding) left += 4;
    if (!trailing) right -= cellPadding;
    l.text = QRect(left, r.top(), std::max(0, right - left), r.height());
    return l;
}

int buttonsWidth(const GridColumn& c)
{
    int w = 0;
    for (const auto& b : c.leadingButtons) w += b.width;
    for (const auto& b : c.trailingButtons) w += b.width;
    return w;
}

} // namespace

// ---------------------------------------------------------------- delegate

class DataGridDelegate : public QStyledItemDelegate {
public:
    DataGridDelegate(DataGrid* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& columns = grid_->columns();
        if (index.column() >= int(columns.size())) return;
        const GridColumn& c = columns[size_t(index.column())];
        painter->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            QColor sel = theme::secondary;
            sel.setAlphaF(0.16);
            painter->fillRect(r, sel);
        }
        // The current cell is framed in both views (they share the selection).
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (view && view->currentIndex() == index) {
            painter->setPen(QPen(theme::secondary, 1));
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        painter->setPen(borderColor);
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        const QString text = index.data(Qt::DisplayRole).toString();
        const int loadedRow = index.data(DataGridModel::LoadedRowRole).toInt();
        const CellLayout l = layoutCell(c, r, loadedRow, text);
        painter->setRenderHint(QPainter::Antialiasing);
        for (const auto& [b, rect] : l.buttons) {
            const QRect icon(rect.center().x() - b->iconSize / 2 + 1, rect.center().y() - b->iconSize / 2 + 1,
                b->iconSize, b->iconSize);
            paintVectorIcon(painter, icon, b->icon, b->color.isValid() ? b->color : widget_colors::darkGrey);
        }
        const QFont f = cellFont(option.font, c);
        painter->setFont(f);
        painter->setPen(c.textStyle && c.textStyle->color.isValid() ? c.textStyle->color : widget_colors::black);
        const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, l.text.width());
        painter->drawText(l.text, int(c.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& columns = grid_->columns();
        if (index.column() >= int(columns.size())) return {};
        const GridColumn& c = columns[size_t(index.column())];
        const int w = QFontMetrics(cellFont(option.font, c)).horizontalAdvance(index.data().toString())
            + buttonsWidth(c) + 2 * cellPadding + 4;
        return QSize(w, grid_->rowHeight());
    }

    bool editorEvent(
        QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index) override
    {
        const auto t = event->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
            return false;
        const auto* me = static_cast<QMouseEvent*>(event);
        const GridColumn& c = grid_->columns()[size_t(index.column())];
        if (c.leadingButtons.empty() && c.trailingButtons.empty()) return false;
        const CellLayout l
            = layoutCell(c, option.rect, index.data(DataGridModel::LoadedRowRole).toInt(), index.data().toString());
        for (const auto& [b, rect] : l.buttons) {
            if (!rect.contains(me->position().toPoint())) continue;
            if (t == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton)
                grid_->reportAction(index, b->action);
            return t != QEvent::MouseButtonPress; // a press still makes the cell current
        }
        return false;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            const GridColumn& c = grid_->columns()[size_t(index.column())];
            const CellLayout l
                = layoutCell(c, option.rect, index.data(DataGridModel::LoadedRowRole).toInt(), index.data().toString());
            for (const auto& [b, rect] : l.buttons) {
                if (rect.contains(event->pos()) && !b->toolTip.isEmpty()) {
                    QToolTip::showText(event->globalPos(), b->toolTip, view);
                    return true;
                }
            }
            // The full text of a cut-off cell.
            const QString text = index.data().toString();
            if (QFontMetrics(cellFont(option.font, c)).horizontalAdvance(text) > l.text.width()) {
                QToolTip::showText(event->globalPos(), text, view);
                return true;
            }
            QToolTip::hideText();
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    DataGrid* grid_;
};

// ---------------------------------------------------------------- model

DataGridModel::DataGridModel(DataGrid* grid) : QAbstractTableModel(grid), grid_(grid)
{ }

int DataGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

int DataGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(grid_->columns_.size());
}

QVariant DataGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int loaded = grid_->pageOffset() + index.row();
    switch (role) {
    case Qt::DisplayRole:
        return grid_->cellText(loaded, index.column());
    case ColumnKeyRole:
        return grid_->columns_[size_t(index.column())].key;
    case LoadedRowRole:
        return loaded;
    default:
        return {};
    }
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < int(grid_->columns_.size()))
        return grid_->columns_[size_t(section)].title;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return grid_->pageOffset() + section + 1;
    return {};
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DataGridModel::replaceRows(const std::function<void()>& apply)
{
    if (shown_ > 0) {
        beginRemoveRows({}, 0, shown_ - 1);
        shown_ = 0;
        endRemoveRows();
    }
    apply();
    const int n = grid_->rowsOnPage();
    if (n > 0) {
        beginInsertRows({}, 0, n - 1);
        shown_ = n;
        endInsertRows();
    }
}

void DataGridModel::resetAll(const std::function<void()>& apply)
{
    beginResetModel();
    apply();
    shown_ = grid_->rowsOnPage();
    endResetModel();
}

// ---------------------------------------------------------------- header

DataGridHeader::DataGridHeader(DataGrid* grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), grid_(grid)
{
    setObjectName(QStringLiteral("dataGridHeader"));
    setSectionsClickable(true);
    setHighlightSections(false);
    setMinimumSectionSize(20);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setStretchLastSection(false);
}

QSize DataGridHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setHeight(grid_->columnGroups().empty() ? rowHeight : 2 * rowHeight);
    return s;
}

QRect DataGridHeader::menuGlyphRect(int logical) const
{
    if (logical < 0) return {};
    const int x = sectionViewportPosition(logical) + sectionSize(logical) - menuGlyphWidth;
    const int top = grid_->columnGroups().empty() || groupRect(logical).isNull() ? 0 : rowHeight;
    return QRect(x, top, menuGlyphWidth, height() - top);
}

static int groupIndexOf(const DataGrid* grid, int logical)
{
    const auto& cols = grid->columns();
    if (logical < 0 || logical >= int(cols.size())) return -1;
    const auto& groups = grid->columnGroups();
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].keys.contains(cols[size_t(logical)].key)) return int(g);
    return -1;
}

QRect DataGridHeader::groupRect(int logical) const
{
    const int g = groupIndexOf(grid_, logical);
    if (g < 0) return {};
    int first = logical, last = logical;
    for (int v = visualIndex(logical) - 1; v >= 0; --v) {
        const int l = logicalIndex(v);
        if (isSectionHidden(l)) continue;
        if (groupIndexOf(grid_, l) != g) break;
        first = l;
    }
    for (int v = visualIndex(logical) + 1; v < count(); ++v) {
        const int l = logicalIndex(v);
        if (isSectionHidden(l)) continue;
        if (groupIndexOf(grid_, l) != g) break;
        last = l;
    }
    const int x0 = sectionViewportPosition(first);
    const int x1 = sectionViewportPosition(last) + sectionSize(last);
    return QRect(x0, 0, x1 - x0, rowHeight);
}

void DataGridHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const
{
    const auto& cols = grid_->columns();
    if (logical < 0 || logical >= int(cols.size())) return;
    const GridColumn& c = cols[size_t(logical)];
    painter->save();
    painter->setClipRect(rect);
    QRect titleRect = rect;
    const int g = groupIndexOf(grid_, logical);
    if (g >= 0 && rect.height() >= 2 * rowHeight) {
        const QRect gr = groupRect(logical);
        const QRect top(gr.left(), rect.top(), gr.width(), rowHeight);
        painter->fillRect(top, headerBackground);
        painter->setPen(borderColor);
        painter->drawLine(top.bottomLeft(), top.bottomRight());
        painter->drawLine(top.topRight() - QPoint(1, 0), top.bottomRight() - QPoint(1, 0));
        QFont gf = font();
        gf.setBold(true);
        painter->setFont(gf);
        painter->setPen(widget_colors::black);
        painter->drawText(
            top.adjusted(cellPadding, 0, -cellPadding, 0), Qt::AlignCenter, grid_->columnGroups()[size_t(g)].title);
        titleRect.setTop(rect.top() + rowHeight);
    }
    painter->fillRect(titleRect, headerBackground);
    painter->setPen(borderColor);
    painter->drawLine(titleRect.bottomLeft(), titleRect.bottomRight());
    painter->drawLine(titleRect.topRight(), titleRect.bottomRight());

    QFont f = font();
    f.setBold(true);
    painter->setFont(f);
    painter->setPen(widget_colors::black);
    const int glyph = menuGlyphWidth;
    const bool sorted = c.sort != GridSortState::none;
    QRect textRect = titleRect.adjusted(cellPadding, 0, -(glyph + (sorted ? 18 : 0) + 4), 0);
    const QString title = QFontMetrics(f).elidedText(c.title, Qt::ElideRight, std::max(0, textRect.width()));
    painter->drawText(textRect, int(c.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, title);
    if (sorted) {
        const int tw = QFontMetrics(f).horizontalAdvance(title);
        const int x = std::min(textRect.left() + tw + 4, textRect.right() + 4);
        paintVectorIcon(painter, QRectF(x, titleRect.center().y() - 7, 14, 14),
            c.sort == GridSortState::ascending ? VectorIcon::ARROW_UPWARD : VectorIcon::ARROW_DOWNWARD,
            theme::secondary);
    }
    const QRect m(titleRect.right() - glyph + 1, titleRect.top(), glyph, titleRect.height());
    paintVectorIcon(
        painter, QRectF(m.center().x() - 7, m.center().y() - 7, 14, 14), VectorIcon::MORE_VERT, widget_colors::grey);
    painter->restore();
}

void DataGridHeader::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int logical = logicalIndexAt(pos);
    if (logical >= 0 && event->button() == Qt::LeftButton && menuGlyphRect(logical).contains(pos)) {
        swallowRelease_ = true;
        emit menuRequested(logical, mapToGlobal(pos));
        return;
    }
    if (logical >= 0 && !grid_->columnGroups().empty() && pos.y() < rowHeight && !groupRect(logical).isNull()) {
        swallowRelease_ = true; // the group title is not a column
        return;
    }
    swallowRelease_ = false;
    QHeaderView::mousePressEvent(event);
}

void DataGridHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void DataGridHeader::contextMenuEvent(QContextMenuEvent* event)
{
    const int logical = logicalIndexAt(event->pos());
    if (logical >= 0) emit menuRequested(logical, event->globalPos());
}

// ---------------------------------------------------------------- table view

DataGridTableView::DataGridTableView(DataGrid* grid, QWidget* parent) : QTableView(parent), grid_(grid)
{
    setHorizontalHeader(new DataGridHeader(grid, this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(grid->rowHeight());
    verticalHeader()->setMinimumSectionSize(10);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Cell borders are drawn by the delegate (cheaper than a style sheet).
    setShowGrid(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setMouseTracking(true);
}

void DataGridTableView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        grid_->copySelection();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        grid_->reportDoubleClick(currentIndex());
        return;
    }
    if (this == grid_->frozen_ && event->key() == Qt::Key_Right && currentIndex().isValid()) {
        // Leaving the last frozen column: carry on in the main view.
        const QModelIndex here = currentIndex();
        const QHeaderView* fh = horizontalHeader();
        bool frozenAfter = false;
        for (int v = fh->visualIndex(here.column()) + 1; v < fh->count() && !frozenAfter; ++v)
            frozenAfter = !fh->isSectionHidden(fh->logicalIndex(v));
        if (!frozenAfter) {
            const QHeaderView* h = grid_->main_->horizontalHeader();
            for (int v = h->visualIndex(here.column()) + 1; v < h->count(); ++v) {
                const int l = h->logicalIndex(v);
                if (h->isSectionHidden(l)) continue;
                grid_->main_->setFocus();
                grid_->main_->setCurrentIndex(model()->index(here.row(), l));
                break;
            }
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void DataGridTableView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid()) return;
    if (this == grid_->frozen_) {
        // Only rows scroll here; the main view follows through the shared scroll bar.
        const int h = horizontalScrollBar()->value();
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
        return;
    }
    const auto& cols = grid_->columns();
    const bool frozen = index.column() < int(cols.size()) && cols[size_t(index.column())].frozen;
    const int h = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    if (frozen) {
        horizontalScrollBar()->setValue(h);
        return;
    }
    // Keep the cell out from under the frozen columns.
    const int fw = grid_->frozenWidth();
    const QRect r = visualRect(index);
    if (fw > 0 && r.left() < fw) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - r.left()));
}

void DataGridTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    if (this == grid_->main_) grid_->updateFrozenGeometry();
}

void DataGridTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (this == grid_->main_) grid_->updateFrozenGeometry();
}

// ---------------------------------------------------------------- grid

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
            if (syncing_ || logical >= int(columns_.size())) return;
            syncing_ = true;
            const int w = std::max(size, columns_[size_t(logical)].minWidth);
            for (DataGridTableView* o : {main_, frozen_})
                if (o->columnWidth(logical) != w) o->setColumnWidth(logical, w);
            syncing_ = false;
            updateFrozenGeometry();
        });
    }
    connect(main_->horizontalHeader(), &QHeaderView::sectionMoved, this, &DataGrid::onSectionMoved);
    connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, main_->verticalScrollBar(), &QScrollBar::setValue);
    connect(main_->verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(), &QScrollBar::setValue);
}

DataGrid::~DataGrid() = default;

int DataGrid::columnIndex(const QString& key) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].key == key) return int(i);
    return -1;
}

const GridColumn* DataGrid::column(const QString& key) const
{
    const int i = columnIndex(key);
    return i < 0 ? nullptr : &columns_[size_t(i)];
}

QString DataGrid::cellText(int loadedRow, int column) const
{
    if (loadedRow < 0 || loadedRow >= int(rows_.size()) || column < 0 || column >= int(columns_.size())) return {};
    const GridRow& r = rows_[size_t(loadedRow)];
    if (column < r.cells.size() && !r.cells.at(column).isNull()) return r.cells.at(column);
    return columns_[size_t(column)].defaultValue;
}

QString DataGrid::cellText(int loadedRow, const QString& key) const
{
    return cellText(loadedRow, columnIndex(key));
}

void DataGrid::setColumns(std::vector<GridColumn> columns)
{
    model_->resetAll([&] { columns_ = std::move(columns); });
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
    model_->replaceRows([&] {
        rows_ = std::move(rows);
        page_ = std::clamp(page_, 1, std::max(1, pageCount()));
    });
    scheduleLoaded();
}

void DataGrid::rebuildViews()
{
    syncing_ = true;
    const int n = int(columns_.size());
    for (int i = 0; i < n; ++i) {
        const GridColumn& c = columns_[size_t(i)];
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
        if (columns_[size_t(i)].frozen) h->moveSection(h->visualIndex(i), nextFrozen++);
    syncing_ = false;
    const int fh = groups_.empty() ? DataGridHeader::rowHeight : 2 * DataGridHeader::rowHeight;
    main_->horizontalHeader()->setFixedHeight(fh);
    frozen_->horizontalHeader()->setFixedHeight(fh);
    updateFrozenGeometry();
}

int DataGrid::frozenCount() const
{
    return int(std::count_if(columns_.begin(), columns_.end(), [](const GridColumn& c) { return c.frozen; }));
}

int DataGrid::frozenWidth() const
{
    int w = 0;
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].frozen && !main_->isColumnHidden(int(i))) w += main_->columnWidth(int(i));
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
    if (syncing_ || logical >= int(columns_.size())) return;
    const GridColumn& c = columns_[size_t(logical)];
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
    model_->replaceRows([&] {
        pageSize_ = std::max(1, rows);
        page_ = std::clamp(page_, 1, std::max(1, pageCount()));
    });
}

int DataGrid::pageCount() const
{
    return rows_.empty() ? 0 : int((rows_.size() + size_t(pageSize_) - 1) / size_t(pageSize_));
}

int DataGrid::rowsOnPage() const
{
    const int left = int(rows_.size()) - pageOffset();
    return std::clamp(left, 0, pageSize_);
}

void DataGrid::setPage(int page)
{
    const int target = std::clamp(page, 1, std::max(1, pageCount()));
    const bool changed = target != page_;
    const int h = main_->horizontalScrollBar()->value();
    model_->replaceRows([&] { page_ = target; });
    main_->verticalScrollBar()->setValue(0);
    main_->horizontalScrollBar()->setValue(h);
    if (changed) emit pageChanged(page_);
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
    for (GridColumn& c : columns_) c.sort = c.key == key ? state : GridSortState::none;
    main_->horizontalHeader()->viewport()->update();
    frozen_->horizontalHeader()->viewport()->update();
}

void DataGrid::headerClicked(int logical)
{
    if (logical < 0 || logical >= int(columns_.size())) return;
    GridColumn& c = columns_[size_t(logical)];
    if (!c.sortable) return;
    const GridSortState next = nextSortState(c.sort);
    setSortState(c.key, next);
    emit headerSorted(c.key, next);
}

void DataGrid::setColumnHidden(const QString& key, bool hidden)
{
    const int i = columnIndex(key);
    if (i < 0) return;
    main_->setColumnHidden(i, hidden);
    frozen_->setColumnHidden(i, hidden || !columns_[size_t(i)].frozen);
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
        if (l < 0 || l >= int(columns_.size()) || h->isSectionHidden(l)) continue;
        out.push_back({columns_[size_t(l)].key, columns_[size_t(l)].title});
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
    for (size_t i = 0; i < columns_.size(); ++i) {
        const GridColumn& c = columns_[i];
        if (except.contains(c.key) || main_->isColumnHidden(int(i))) continue;
        int w = hfm.horizontalAdvance(c.title) + 2 * cellPadding + DataGridHeader::menuGlyphWidth + 4
            + (c.sort != GridSortState::none ? 18 : 0);
        const QFontMetrics fm(cellFont(main_->font(), c));
        const int extra = buttonsWidth(c) + 2 * cellPadding + 8;
        for (int r = 0; r < n; ++r) w = std::max(w, fm.horizontalAdvance(cellText(offset + r, int(i))) + extra);
        w = std::min(std::max(w, c.minWidth), cap);
        main_->setColumnWidth(int(i), w);
    }
    updateFrozenGeometry();
}

void DataGrid::addColumnMenuEntry(const QString& text, std::function<void(const QString& key)> callback)
{
    menuEntries_.push_back({text, std::move(callback)});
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
        auto cb = e.callback;
        connect(a, &QAction::triggered, this, [cb, key] { cb(key); });
    }
    return menu;
}

void DataGrid::openColumnMenu(int logical, const QPoint& globalPos)
{
    if (logical < 0 || logical >= int(columns_.size())) return;
    QMenu* menu = makeColumnMenu(columns_[size_t(logical)].key, this);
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
        auto* item = new QListWidgetItem(columns_[size_t(i)].title, list);
        item->setData(Qt::UserRole, columns_[size_t(i)].key);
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

QRect DataGrid::cellRect(int pageRow, const QString& key, QTableView** view) const
{
    const int c = columnIndex(key);
    if (c < 0) return {};
    QTableView* v = columns_[size_t(c)].frozen ? static_cast<QTableView*>(frozen_) : main_;
    if (view) *view = v;
    return v->visualRect(model_->index(pageRow, c));
}

QRect DataGrid::cellButtonRect(int pageRow, const QString& key, const QString& action, QTableView** view) const
{
    const QRect r = cellRect(pageRow, key, view);
    const int c = columnIndex(key);
    if (r.isNull() || c < 0) return {};
    const CellLayout l
        = layoutCell(columns_[size_t(c)], r, pageOffset() + pageRow, cellText(pageOffset() + pageRow, c));
    for (const auto& [b, rect] : l.buttons)
        if (b->action == action) return rect;
    return {};
}

void DataGrid::reportAction(const QModelIndex& index, const QString& action)
{
    if (!index.isValid()) return;
    emit cellActionTriggered(pageOffset() + index.row(), columns_[size_t(index.column())].key, action);
}

void DataGrid::reportDoubleClick(const QModelIndex& index)
{
    if (!index.isValid()) return;
    emit cellDoubleClicked(pageOffset() + index.row(), columns_[size_t(index.column())].key);
}

} // namespace vantrel
