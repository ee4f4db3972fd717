#pragma once
// One of the two table views of a data grid: the main view, or the frozen
// view laid over its start that shows the frozen columns while the rest
// scrolls sideways. Both share the grid's model and selection.
#include <QTableView>

namespace vantrel {

class DataGrid;

class DataGridTableView : public QTableView {
    Q_OBJECT
public:
    DataGridTableView(DataGrid* grid, QWidget* parent);

    bool isFrozenPart() const;

signals:
    // The viewport was resized or scrolled (the frozen view follows it).
    void viewportMoved();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    DataGrid* grid_;
};

} // namespace vantrel
