#pragma once
// A tree with expandable nodes and custom rows, shared by the sidebars, the
// filter builder and the JSON viewer. Each row starts with the expand arrow
// (its space is kept when the node has no children); the arrow turns in
// 300 ms when the node opens or closes.
//
// The default row (TreeRowDelegate) shows: arrow, icon (Qt::DecorationRole,
// 14 px), a 5 px gap, the label (Qt::DisplayRole, with Qt::FontRole and
// Qt::ForegroundRole), and a small spinner while TreeRowRoles::Busy is true.
// A row whose TreeRowRoles::Highlighted is true gets the highlight colour
// across its whole width; when the model gives no such role, the current
// selection is highlighted.
//
// Rows made of widgets (QTreeView::setIndexWidget) are placed after the
// arrow's space and are as high as their widget asks (turn off uniform row
// heights for those).
#include <QColor>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <utility>
#include <vector>

class QTimer;
class QVariantAnimation;

namespace vantrel {

namespace TreeRowRoles {
enum : int {
    Busy = Qt::UserRole + 200,
    Highlighted,
};
}

class TreeRowView : public QTreeView {
    Q_OBJECT
public:
    explicit TreeRowView(QWidget* parent = nullptr);

    static constexpr int arrowSpace = 30;

    void setArrowColor(const QColor& color)
    {
        arrowColor_ = color;
        viewport()->update();
    }
    QColor arrowColor() const { return arrowColor_; }
    void setHighlightColor(const QColor& color)
    {
        highlightColor_ = color;
        viewport()->update();
    }
    QColor highlightColor() const { return highlightColor_; }
    void setTextColor(const QColor& color)
    {
        textColor_ = color;
        viewport()->update();
    }
    QColor textColor() const { return textColor_; }
    void setRowHeight(int height)
    {
        rowHeight_ = height;
        doItemsLayout();
    }
    int rowHeight() const { return rowHeight_; }

    // Current angle of the node's arrow in degrees (0 closed, 90 open).
    double arrowAngle(const QModelIndex& index) const;
    bool isArrowTurning(const QModelIndex& index) const;
    // Where the arrow of `index` is drawn (in viewport coordinates).
    QRect arrowRect(const QModelIndex& index) const;
    // Opens or closes the node as a click on its arrow does.
    void toggleArrow(const QModelIndex& index);
    // Nodes shown open from the start turn from half-way (call after the
    // initial expansion).
    void startInitialTurn();
    // Opens every node at once, without turns or expansionChanged signals
    // (the model already knows its nodes are open).
    void expandAllQuietly();

    bool isHighlighted(const QModelIndex& index) const;

signals:
    // The user pressed the arrow of `index`; `expanded` is the new state.
    void arrowClicked(const QModelIndex& index, bool expanded);
    // A node opened or closed, by the arrow, the keyboard or the owner.
    void expansionChanged(const QModelIndex& index, bool expanded);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The highlight spans the whole row, indentation included: a changed row
    // is repainted across the viewport's width, not only over its item.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void reset() override;

private:
    void startTurn(const QModelIndex& index, bool expanded);
    void clearTurns();

    QColor arrowColor_;
    QColor highlightColor_;
    QColor textColor_;
    int rowHeight_ = 30;
    bool quiet_ = false;
    // The arrows turning now (a handful at most); each entry goes when its
    // turn ends. Persistent indexes follow the rows as the model changes.
    std::vector<std::pair<QPersistentModelIndex, QVariantAnimation*>> turns_;
    QVariantAnimation* turnOf(const QModelIndex& index) const;
    QVariantAnimation* initialTurn_ = nullptr;
    friend class TreeRowDelegate;
};

class TreeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TreeRowDelegate(TreeRowView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Row widgets (QTreeView::setIndexWidget) sit after the arrow's space.
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int iconSize = 14;
    static constexpr int iconGap = 5;
    static constexpr int spinnerSize = 10;

private:
    TreeRowView* view_;
    QTimer* spinnerTimer_;
};

} // namespace vantrel
