/*
 * Sets up and drives either pane of a grid, asking the grid at call time whether this one is the
 * frozen part. Copy and Enter are passed to the grid, and the Right key crosses from the frozen
 * pane into the main one. Scrolling to a cell is corrected after the base class has done it, so
 * that the frozen pane never shifts sideways and the main pane does not leave a cell covered. Size
 * and scroll changes are announced through viewportMoved.
 */
#include "widgets/data_grid_table_view.h"

#include "widgets/data_grid.h"
#include "widgets/data_grid_header.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace vantrel {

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
    // scrollTo corrects the scroll bar by pixel distances, which needs this mode; per item the
    // value would count columns.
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

bool DataGridTableView::isFrozenPart() const
{
    return this == grid_->frozenView();
}

void DataGridTableView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        grid_->copySelection();
        return;
    }
    // Enter on the current cell does what a double click on it does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        grid_->reportDoubleClick(currentIndex());
        return;
    }
    if (isFrozenPart() && event->key() == Qt::Key_Right && currentIndex().isValid()) {
        // Leaving the last frozen column: carry on in the main view.
        const QModelIndex here = currentIndex();
        const QHeaderView* fh = horizontalHeader();
        bool frozenAfter = false;
        // Hidden sections do not count, so the last visible frozen column is the edge even if more
        // columns follow it.
        for (int v = fh->visualIndex(here.column()) + 1; v < fh->count() && !frozenAfter; ++v)
            frozenAfter = !fh->isSectionHidden(fh->logicalIndex(v));
        if (!frozenAfter) {
            const QHeaderView* h = grid_->tableView()->horizontalHeader();
            // Both headers use the same column indexes, so the search goes on from this column's
            // place in the main order. With B the last frozen column and C hidden, Right on B
            // lands on D in the same row.
            for (int v = h->visualIndex(here.column()) + 1; v < h->count(); ++v) {
                const int l = h->logicalIndex(v);
                if (h->isSectionHidden(l)) continue;
                grid_->tableView()->setFocus();
                grid_->tableView()->setCurrentIndex(model()->index(here.row(), l));
                break;
            }
            // The key is used up even when the main view has no visible column further on; the
            // current cell then stays.
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void DataGridTableView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid()) return;
    if (isFrozenPart()) {
        // Only rows scroll here; the main view follows through the shared scroll bar.
        const int h = horizontalScrollBar()->value();
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
        return;
    }
    const auto& cols = grid_->columns();
    // In the main view a frozen column lies beneath the frozen pane, so it is on screen already
    // and only the vertical scroll is kept.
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
    // With 150 pixels frozen and the cell's left edge at 90, the bar goes back by 60 and the cell
    // starts at 150. The rectangle must be read after the base class has scrolled.
    if (fw > 0 && r.left() < fw) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - r.left()));
}

void DataGridTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    emit viewportMoved();
}

// Emitted after the base class has moved the contents, so receivers read the new position.
void DataGridTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    emit viewportMoved();
}

} // namespace vantrel
