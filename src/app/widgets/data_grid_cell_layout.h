#pragma once
// Where the parts of a grid cell go (buttons before and after the text, the
// text between) and the shades the grid draws with; shared by the delegate
// that paints cells, the header and the grid's column fitting.
#include "widgets/data_grid_types.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::grid_cell {

inline constexpr int padding = 8;
inline const QColor headerBackground{0xFA, 0xFA, 0xFA};
inline const QColor borderColor{0xE0, 0xE0, 0xE0};

// `base` with the column's text style applied.
QFont font(const QFont& base, const GridColumn& column);
QFont font(const QFont& base, const std::optional<GridTextStyle>& style);
// The style of a cell: the column's default-value style where the cell shows
// the default and the column has one, else the column's own.
const std::optional<GridTextStyle>& cellStyle(const GridColumn& column, bool showsDefault);

// The contrast ratio of two colours as WCAG 2 defines it, from 1 (the same
// lightness) to 21 (black on white); alpha is ignored.
qreal contrastRatio(const QColor& a, const QColor& b);
// Least contrast of a selected cell's text with the selection background.
inline constexpr qreal minSelectedContrast = 4.5;
// The background of a selected cell: `base` (what the view shows under it,
// the selection fill or the plain base) with the grid's green tint on top.
QColor selectedBackground(const QColor& base);
// The text colour of a cell: the column's own (black without one). A selected
// cell keeps it while it reads well on `background`; otherwise it takes
// `highlightedText`, or black or white, whichever reads best.
QColor textColor(const GridColumn& column, bool selected, const QColor& background, const QColor& highlightedText);
QColor textColor(
    const std::optional<GridTextStyle>& style, bool selected, const QColor& background, const QColor& highlightedText);
// `color` faded halfway into `background`: how a dimmed grid draws.
QColor dimmed(const QColor& color, const QColor& background);

struct Layout {
    std::vector<std::pair<const GridCellButton*, QRect>> buttons;
    QRect text;
};

// The buttons shown in the cell `rect` of `loadedRow` (those whose `visible`
// allows it) and the rectangle left for the text.
Layout layout(const GridColumn& column, const QRect& rect, int loadedRow, const QString& text);

// The width of all the column's buttons.
int buttonsWidth(const GridColumn& column);

// A text's width estimated as the sum of its characters' advances, from a
// table made once per font: no shaping, so a few pixels off where kerning
// applies (within `estimateSlack`). Texts whose characters do not stand
// alone (combining marks, joiners, direction controls, scripts shaped as a
// whole) have no estimate.
class AdvanceTable {
public:
    explicit AdvanceTable(const QFont& font);
    ~AdvanceTable();
    AdvanceTable(AdvanceTable&&) noexcept;
    AdvanceTable& operator=(AdvanceTable&&) noexcept;

    const QFont& font() const;
    std::optional<qreal> estimate(const QString& text);

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

inline constexpr qreal estimateSlack = 4;

} // namespace vantrel::grid_cell
