#pragma once
// What an owner tells the data grid: columns (with their cell buttons and
// text styles), column groups and rows.
#include "core/grid_defaults.h"
#include "widgets/widget_icons.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

using GridSortState = SortDirection;

// The next state of a header click: none -> ascending -> descending -> none.
GridSortState nextSortState(GridSortState state);

// A button drawn inside a cell; a click reports (row, column key, action).
struct GridCellButton {
    QString action;
    VectorIcon icon = VectorIcon::ARROW_FORWARD;
    QColor color;
    QString toolTip;
    int width = 22; // the button's slot; the icon is `iconSize` square inside it
    int iconSize = 16;
    // When set, the button shows only in the cells for which it gives true
    // (arguments: the row's index among the loaded rows, the cell's text).
    std::function<bool(int row, const QString& text)> visible;
};

struct GridTextStyle {
    QColor color;
    int pixelSize = 0; // 0: the grid's font size
    bool italic = false;
    bool bold = false;
};

struct GridColumn {
    QString key;
    QString title;
    int width = 200;
    int minWidth = 80;
    bool frozen = false; // kept at the start, in place while the rest scrolls
    bool sortable = false; // header clicks report a new sort state
    bool movable = true; // can be dragged to another place
    GridSortState sort = GridSortState::none; // the mark shown at start
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString defaultValue; // shown for a row without this cell
    // The look of `defaultValue` where a cell shows it (the column's own style when unset).
    std::optional<GridTextStyle> defaultValueStyle;
    std::vector<GridCellButton> leadingButtons;
    std::vector<GridCellButton> trailingButtons;
    std::optional<GridTextStyle> textStyle;
    // The look of a cell its owner marks as a database null (DataGrid::setNullCells),
    // so that it reads unlike a text of the same letters.
    std::optional<GridTextStyle> nullStyle;
};

// A title over several columns ("Additional Info").
struct GridColumnGroup {
    QString title;
    QStringList keys;
};

// One row: its key and its cells in the order of the grid's columns. A cell
// that is a null QString (or missing at the end) shows the column's default.
struct GridRow {
    QString key;
    QStringList cells;
    // The cells are made when first needed, by the grid's row source.
    bool pending = false;
};

// A visible column, in on-screen order (for exports).
struct GridVisibleColumn {
    QString key;
    QString title;
};

} // namespace vantrel
