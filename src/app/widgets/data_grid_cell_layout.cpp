#include "widgets/data_grid_cell_layout.h"

#include <algorithm>

namespace vantrel::grid_cell {

QFont font(const QFont& base, const GridColumn& column)
{
    QFont f = base;
    if (column.textStyle) {
        if (column.textStyle->pixelSize > 0) f.setPixelSize(column.textStyle->pixelSize);
        f.setItalic(column.textStyle->italic);
        f.setBold(column.textStyle->bold);
    }
    return f;
}

Layout layout(const GridColumn& column, const QRect& rect, int loadedRow, const QString& text)
{
    Layout l;
    int left = rect.left() + (column.leadingButtons.empty() ? padding : 4);
    for (const GridCellButton& b : column.leadingButtons) {
        if (b.visible && !b.visible(loadedRow, text)) continue;
        l.buttons.emplace_back(&b, QRect(left, rect.top(), b.width, rect.height()));
        left += b.width;
    }
    int right = rect.right() + 1;
    bool trailing = false;
    for (auto it = column.trailingButtons.rbegin(); it != column.trailingButtons.rend(); ++it) {
        if (it->visible && !it->visible(loadedRow, text)) continue;
        right -= it->width;
        l.buttons.emplace_back(&*it, QRect(right, rect.top(), it->width, rect.height()));
        trailing = true;
    }
    if (left != rect.left() + padding) left += 4;
    if (!trailing) right -= padding;
    l.text = QRect(left, rect.top(), std::max(0, right - left), rect.height());
    return l;
}

int buttonsWidth(const GridColumn& column)
{
    int w = 0;
    for (const auto& b : column.leadingButtons) w += b.width;
    for (const auto& b : column.trailingButtons) w += b.width;
    return w;
}

} // namespace vantrel::grid_cell
