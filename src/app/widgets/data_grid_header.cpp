/*
 * Lays out, paints and hit-tests a grid's horizontal header, which is one row high or, once the
 * grid has column groups, two. Columns and groups are read from the grid on each call, so a change
 * there needs no copy updated here. groupRect serves both painting and mouse handling, so the
 * title drawn and the area that ignores clicks agree. A press on the menu strip or on a group
 * title is kept from the base class, and swallowRelease_ carries that decision to the matching
 * release.
 */
#include "widgets/data_grid_header.h"

#include "core/visible_text.h"
#include "ui/theme.h"
#include "widgets/data_grid.h"
#include "widgets/data_grid_cell_layout.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace vantrel {

DataGridHeader::DataGridHeader(DataGrid* grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), grid_(grid)
{
    setObjectName(QStringLiteral("dataGridHeader"));
    setSectionsClickable(true);
    setHighlightSections(false);
    // The same 20 pixels as menuGlyphWidth, so the narrowest section still holds its glyph.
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

// A section at x = 100 that is 200 wide has its strip at 280 to 299. Under a group title the strip
// starts one row down; a column without a group uses the full height, as its title does.
QRect DataGridHeader::menuGlyphRect(int logical) const
{
    if (logical < 0) return {};
    const int x = sectionViewportPosition(logical) + sectionSize(logical) - menuGlyphWidth;
    const int top = grid_->columnGroups().empty() || groupRect(logical).isNull() ? 0 : rowHeight;
    return QRect(x, top, menuGlyphWidth, height() - top);
}

// A key listed in several groups belongs to the first of them. An index outside the columns gives
// -1.
int DataGridHeader::groupIndexOf(int logical) const
{
    const auto& cols = grid_->columns();
    if (logical < 0 || logical >= int(cols.size())) return -1;
    const auto& groups = grid_->columnGroups();
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].keys.contains(cols[size_t(logical)].key)) return int(g);
    return -1;
}

// Walks outwards from the column in on-screen order, past hidden sections, until a visible column
// of another group or of none. If A and C share a group and B between them does not, hiding B
// gives one cell over both; showing B gives A and C a cell each.
QRect DataGridHeader::groupRect(int logical) const
{
    const int g = groupIndexOf(logical);
    if (g < 0) return {};
    int first = logical, last = logical;
    for (int v = visualIndex(logical) - 1; v >= 0; --v) {
        const int l = logicalIndex(v);
        if (isSectionHidden(l)) continue;
        if (groupIndexOf(l) != g) break;
        first = l;
    }
    for (int v = visualIndex(logical) + 1; v < count(); ++v) {
        const int l = logicalIndex(v);
        if (isSectionHidden(l)) continue;
        if (groupIndexOf(l) != g) break;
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
    const int g = groupIndexOf(logical);
    if (g >= 0 && rect.height() >= 2 * rowHeight) {
        // The whole group cell is painted again for each of its sections, and the clip keeps only
        // this section's slice. The centred title thus comes together across the sections.
        const QRect gr = groupRect(logical);
        const QRect top(gr.left(), rect.top(), gr.width(), rowHeight);
        painter->fillRect(top, grid_cell::headerBackground);
        painter->setPen(grid_cell::borderColor);
        painter->drawLine(top.bottomLeft(), top.bottomRight());
        painter->drawLine(top.topRight() - QPoint(1, 0), top.bottomRight() - QPoint(1, 0));
        QFont gf = font();
        gf.setBold(true);
        painter->setFont(gf);
        painter->setPen(widget_colors::black);
        painter->drawText(top.adjusted(grid_cell::padding, 0, -grid_cell::padding, 0), Qt::AlignCenter,
            grid_->columnGroups()[size_t(g)].title);
        titleRect.setTop(rect.top() + rowHeight);
    }
    painter->fillRect(titleRect, grid_cell::headerBackground);
    painter->setPen(grid_cell::borderColor);
    painter->drawLine(titleRect.bottomLeft(), titleRect.bottomRight());
    painter->drawLine(titleRect.topRight(), titleRect.bottomRight());

    QFont f = font();
    f.setBold(true);
    painter->setFont(f);
    painter->setPen(widget_colors::black);
    const int glyph = menuGlyphWidth;
    const bool sorted = c.sort != GridSortState::none;
    // Keeps the right end free: 20 for the glyph and 4 of gap make 24, and a sort mark raises that
    // to 42.
    QRect textRect = titleRect.adjusted(grid_cell::padding, 0, -(glyph + (sorted ? 18 : 0) + 4), 0);
    const QString title
        = QFontMetrics(f).elidedText(visibleText(c.title), Qt::ElideRight, std::max(0, textRect.width()));
    painter->drawText(textRect, int(c.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, title);
    if (sorted) {
        const int tw = QFontMetrics(f).horizontalAdvance(title);
        // The mark follows the title but starts at most 4 past the text area, so with its 14
        // pixels it still ends before the menu glyph.
        const int x = std::min(textRect.left() + tw + 4, textRect.right() + 4);
        paintVectorIcon(painter, QRectF(x, titleRect.center().y() - 7, 14, 14),
            c.sort == GridSortState::ascending ? VectorIcon::ARROW_UPWARD : VectorIcon::ARROW_DOWNWARD,
            theme::secondary);
    }
    // Must stay the same strip as menuGlyphRect, or clicks would miss the glyph that is drawn. The
    // + 1 is there because QRect::right() is the last pixel inside.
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
    // Only grouped columns have a title to ignore here; the upper half of a column without a group
    // still acts as its header.
    if (logical >= 0 && !grid_->columnGroups().empty() && pos.y() < rowHeight && !groupRect(logical).isNull()) {
        swallowRelease_ = true; // the group title is not a column
        return;
    }
    // Clears a mark left by a press whose release never came, since the base class must get both
    // halves of a click.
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

// Works anywhere over a section, the group title included, and asks for the menu of the column
// under the pointer. Past the last column nothing happens.
void DataGridHeader::contextMenuEvent(QContextMenuEvent* event)
{
    const int logical = logicalIndexAt(event->pos());
    if (logical >= 0) emit menuRequested(logical, event->globalPos());
}

} // namespace vantrel
