#pragma once
// Where the parts of a grid cell go (buttons before and after the text, the
// text between) and the shades the grid draws with; shared by the delegate
// that paints cells, the header and the grid's column fitting.
#include "widgets/data_grid_types.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <utility>
#include <vector>

namespace vantrel::grid_cell {

inline constexpr int padding = 8;
inline const QColor headerBackground{0xFA, 0xFA, 0xFA};
inline const QColor borderColor{0xE0, 0xE0, 0xE0};

// `base` with the column's text style applied.
QFont font(const QFont& base, const GridColumn& column);

struct Layout {
    std::vector<std::pair<const GridCellButton*, QRect>> buttons;
    QRect text;
};

// The buttons shown in the cell `rect` of `loadedRow` (those whose `visible`
// allows it) and the rectangle left for the text.
Layout layout(const GridColumn& column, const QRect& rect, int loadedRow, const QString& text);

// The width of all the column's buttons.
int buttonsWidth(const GridColumn& column);

} // namespace vantrel::grid_cell
