#pragma once
// Paints the cells of a data grid (buttons, styled text, borders, the
// current cell), turns clicks on cell buttons into the grid's actions and
// shows button tool tips and the full text of cut-off cells.
#include <QStyledItemDelegate>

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

private:
    DataGrid* grid_;
};

} // namespace vantrel
