#pragma once
// Paints the cells of a data grid (buttons, styled text, borders, the
// current cell), turns clicks on cell buttons into the grid's actions and
// shows button tool tips and the full text of cut-off cells.
#include <QStyledItemDelegate>
#include <vector>

#include "widgets/data_grid_cell_layout.h"

namespace vantrel {

class DataGrid;

class DataGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    DataGridDelegate(DataGrid* grid, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // The background a selected cell gets: the style's selection fill (or
    // the view's base where the style shows none) with the grid's green tint.
    QColor selectedBackground(const QStyleOptionViewItem& option) const;
    // The colour the cell's text is drawn in: the column's own, but on a
    // selected cell one that reads well on selectedBackground() (the
    // palette's highlighted text where the column's colour does not).
    QColor textColor(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The style a cell is drawn in: its column's, the default's, or the null style.
    const std::optional<GridTextStyle>& styleOf(const GridColumn& column, const QModelIndex& index) const;

private:
    static QPalette::ColorGroup colorGroup(const QStyleOptionViewItem& option);
    // Whether `text` fits `width` in `font` without shaping it, when that is sure.
    bool surelyFits(const QFont& font, const QString& text, int width) const;

    DataGrid* grid_;
    // One per font the columns use: a few.
    mutable std::vector<grid_cell::AdvanceTable> advances_;
};

} // namespace vantrel
