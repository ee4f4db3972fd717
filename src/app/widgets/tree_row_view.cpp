/*
 * A tree view whose rows open by an animated arrow drawn inside the row, with a delegate that
 * paints arrow, icon, text and a spinner for busy rows. An arrow click changes the view's
 * expansion; Qt's expanded and collapsed signals then start the turn and go on as
 * expansionChanged, so expansion by code takes the same path. The delegate asks the view for the
 * current angle as it paints, and running animations repaint the viewport.
 */
#include "widgets/tree_row_view.h"

#include "ui/theme.h"
#include "widgets/expandable_icon.h"
#include "widgets/widget_colors.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace vantrel {

TreeRowView::TreeRowView(QWidget* parent)
    : QTreeView(parent),
      arrowColor_(widget_colors::darkGrey),
      highlightColor_(theme::secondary),
      textColor_(widget_colors::black)
{
    setObjectName(QStringLiteral("treeRowView"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(16);
    setUniformRowHeights(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setItemsExpandable(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TreeRowDelegate(this));
    setMouseTracking(true);
    // The row highlight is drawn by drawRow; the style's own selection fill
    // (also over the indentation) stays invisible.
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::HighlightedText, textColor_);
    setPalette(pal);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (quiet_) return;
        startTurn(i, true);
        emit expansionChanged(i, true);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (quiet_) return;
        startTurn(i, false);
        emit expansionChanged(i, false);
    });
}

QVariantAnimation* TreeRowView::turnOf(const QModelIndex& index) const
{
    for (const auto& [key, a] : turns_)
        if (key == index) return a;
    return nullptr;
}

// The row's own turn comes first, because a closing row already counts as collapsed while its
// arrow still moves. Otherwise collapsed rows give 0, and expanded ones follow the initial turn
// while it runs, then rest at 90.
double TreeRowView::arrowAngle(const QModelIndex& index) const
{
    if (auto* a = turnOf(index); a && a->state() == QAbstractAnimation::Running) return a->currentValue().toDouble();
    if (!isExpanded(index)) return 0.0;
    if (initialTurn_ && initialTurn_->state() == QAbstractAnimation::Running)
        return initialTurn_->currentValue().toDouble();
    return expandedTurn;
}

bool TreeRowView::isArrowTurning(const QModelIndex& index) const
{
    auto* a = turnOf(index);
    if (a && a->state() == QAbstractAnimation::Running) return true;
    return isExpanded(index) && initialTurn_ && initialTurn_->state() == QAbstractAnimation::Running;
}

QRect TreeRowView::arrowRect(const QModelIndex& index) const
{
    const QRect r = visualRect(index.siblingAtColumn(0));
    return QRect(r.left(), r.top(), arrowSpace, r.height());
}

void TreeRowView::toggleArrow(const QModelIndex& index)
{
    if (!index.isValid() || !model() || !model()->hasChildren(index)) return;
    const bool now = !isExpanded(index);
    // Sends expansionChanged before it returns, so listeners get that first and arrowClicked
    // second.
    setExpanded(index, now);
    emit arrowClicked(index, now);
}

// One animation from 45 to 90 degrees serves the expanded rows that have no turn of their own. Its
// pointer stays set after the end, so readers must check that it is running.
void TreeRowView::startInitialTurn()
{
    if (initialTurn_) initialTurn_->deleteLater();
    initialTurn_ = makeTurnAnimation(expandedTurn / 2, expandedTurn, this);
    connect(initialTurn_, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    initialTurn_->start();
}

// While quiet_ is set, the handlers from the constructor return at once. An owner that keeps its
// own expanded flags has to set them itself.
void TreeRowView::expandAllQuietly()
{
    quiet_ = true;
    expandAll();
    quiet_ = false;
}

// A valid Highlighted value decides alone, even if it is false and the row is selected. The
// selection counts when the role is unset.
bool TreeRowView::isHighlighted(const QModelIndex& index) const
{
    const QVariant v = index.data(TreeRowRoles::Highlighted);
    if (v.isValid()) return v.toBool();
    return selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
}

// A running turn is taken over at its present angle: an opening arrow that has reached 30 degrees
// closes from 30 to 0 instead of jumping to 90 first.
void TreeRowView::startTurn(const QModelIndex& index, bool expanded)
{
    double from = expanded ? 0.0 : expandedTurn;
    for (auto it = turns_.begin(); it != turns_.end(); ++it) {
        if (it->first != index) continue;
        QVariantAnimation* old = it->second;
        if (old->state() == QAbstractAnimation::Running) from = old->currentValue().toDouble();
        // Taken out before stop(), so a finished signal cannot alter turns_ during this step.
        // Erasing invalidates the iterator, hence the break; a row has at most one entry.
        turns_.erase(it);
        old->stop();
        old->deleteLater();
        break;
    }
    auto* a = makeTurnAnimation(from, expanded ? expandedTurn : 0.0, this);
    connect(a, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(a, &QVariantAnimation::finished, this, [this, a] {
        // Matched by animation, not by index, so a newer turn of the same row is left alone. The
        // animation is still emitting here, which is why it is deleted later.
        std::erase_if(turns_, [a](const auto& entry) { return entry.second == a; });
        a->deleteLater();
    });
    turns_.emplace_back(QPersistentModelIndex(index), a);
    a->start();
}

void TreeRowView::clearTurns()
{
    // Moved out first, so the finished handler cannot change the list while the loop walks it.
    const auto running = std::move(turns_);
    turns_.clear();
    for (const auto& entry : running) {
        entry.second->stop();
        entry.second->deleteLater();
    }
}

// A model reset makes the stored indexes invalid, so their turns have to end with it.
void TreeRowView::reset()
{
    clearTurns();
    QTreeView::reset();
}

void TreeRowView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && model()->hasChildren(index.siblingAtColumn(0))
        && arrowRect(index).contains(event->position().toPoint())) {
        toggleArrow(index.siblingAtColumn(0));
        setCurrentIndex(index);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TreeRowView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on the arrow is two presses, not an expand-and-activate.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && arrowRect(index).contains(event->position().toPoint())) {
        // Qt reports the second press of a quick pair as a double click, so without this call two
        // fast clicks would toggle the row once.
        mousePressEvent(event);
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TreeRowView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Painted before the row, or it would cover the text. It starts at 0, not at the item, so the
    // indentation is filled too.
    if (isHighlighted(index))
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), highlightColor_);
    QStyleOptionViewItem opt = option;
    opt.state &= ~QStyle::State_Selected;
    opt.state &= ~QStyle::State_HasFocus;
    QTreeView::drawRow(painter, opt, index);
}

void TreeRowView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || !bottomRight.isValid()) return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QRect r = visualRect(topLeft.siblingAtRow(row));
        // The highlight reaches beyond the cells, so a changed row is repainted over the full
        // viewport width.
        if (r.isValid()) viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
    }
}

void TreeRowView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const
{
    // The delegate draws the arrow itself; the indentation stays empty.
}

TreeRowDelegate::TreeRowDelegate(TreeRowView* view) : QStyledItemDelegate(view), view_(view)
{
    // Fires once and repaints; a busy row painted then starts it again. The spinner thus keeps
    // moving while busy rows are drawn and stops by itself afterwards.
    spinnerTimer_ = new QTimer(this);
    spinnerTimer_->setSingleShot(true);
    spinnerTimer_->setInterval(60);
    connect(spinnerTimer_, &QTimer::timeout, view_->viewport(), qOverload<>(&QWidget::update));
}

void TreeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRect r = option.rect;
    if (index.model()->hasChildren(index))
        paintExpandArrow(painter, QRectF(r.left(), r.top(), TreeRowView::arrowSpace, r.height()),
            view_->arrowAngle(index), view_->arrowColor());
    int x = r.left() + TreeRowView::arrowSpace;

    const QVariant deco = index.data(Qt::DecorationRole);
    if (deco.canConvert<QIcon>()) {
        const QIcon icon = deco.value<QIcon>();
        if (!icon.isNull()) {
            icon.paint(painter, QRect(x, r.center().y() - iconSize / 2, iconSize, iconSize));
            x += iconSize + iconGap;
        }
    }

    const bool busy = index.data(TreeRowRoles::Busy).toBool();
    const int textRight = r.right() - (busy ? spinnerSize + 8 : 0);
    QFont font = option.font;
    if (const QVariant f = index.data(Qt::FontRole); f.isValid())
        font = f.value<QFont>();
    else
        font.setPixelSize(14);
    QColor color = view_->textColor();
    if (const QVariant c = index.data(Qt::ForegroundRole); c.isValid()) color = c.value<QBrush>().color();
    painter->setFont(font);
    painter->setPen(color);
    const QFontMetrics fm(font);
    const QString text
        = fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, std::max(0, textRight - x));
    painter->drawText(
        QRect(x, r.top(), std::max(0, textRight - x), r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);

    if (busy) {
        // The spinner stands 8 px after a short text. For a long one, textRight + 4 puts it at
        // r.right() - spinnerSize - 4, inside the space kept free above.
        const int textEnd = x + fm.horizontalAdvance(text) + 8;
        const QRectF spin(
            std::min(textEnd, textRight + 4), r.center().y() - spinnerSize / 2.0, spinnerSize, spinnerSize);
        QPen pen(color, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // One turn a second, taken from the clock so that busy rows move in step: at 250 ms, 250 *
        // 360 / 1000 = 90 degrees. drawArc counts sixteenths of a degree anticlockwise, so the
        // minus sign makes it turn clockwise.
        const int start = int((QDateTime::currentMSecsSinceEpoch() % 1000) * 360 / 1000);
        painter->drawArc(spin, -start * 16, 270 * 16);
        if (!spinnerTimer_->isActive()) spinnerTimer_->start();
    }
    painter->restore();
}

void TreeRowDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(option.rect.adjusted(TreeRowView::arrowSpace, 0, 0, 0));
}

// Space for icon and spinner is counted even if the row has neither, so the width does not change
// when a row becomes busy. The font choice must match the one in paint. An index widget can raise
// the row height but not lower it.
QSize TreeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (QWidget* w = view_->indexWidget(index)) {
        const QSize s = w->sizeHint();
        return QSize(TreeRowView::arrowSpace + s.width(), std::max(view_->rowHeight(), s.height()));
    }
    QFont font = option.font;
    if (const QVariant f = index.data(Qt::FontRole); f.isValid())
        font = f.value<QFont>();
    else
        font.setPixelSize(14);
    const int w = TreeRowView::arrowSpace + iconSize + iconGap
        + QFontMetrics(font).horizontalAdvance(index.data(Qt::DisplayRole).toString()) + spinnerSize + 8;
    return QSize(w, view_->rowHeight());
}

} // namespace vantrel
