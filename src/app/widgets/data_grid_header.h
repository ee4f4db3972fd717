#pragma once
// The header of a data grid: the optional row of column groups over the
// titles, sort marks and the menu glyph at the end of every title.
#include <QHeaderView>

namespace vantrel {

class DataGrid;

class DataGridHeader : public QHeaderView {
    Q_OBJECT
public:
    DataGridHeader(DataGrid* grid, QWidget* parent);

    static constexpr int rowHeight = 40;
    static constexpr int menuGlyphWidth = 20;

    QSize sizeHint() const override;
    QRect menuGlyphRect(int logical) const; // in header coordinates
    QRect groupRect(int logical) const; // the group cell over `logical`, or null

signals:
    void menuRequested(int logical, const QPoint& globalPos);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int groupIndexOf(int logical) const;

    DataGrid* grid_;
    bool swallowRelease_ = false;
};

} // namespace vantrel
