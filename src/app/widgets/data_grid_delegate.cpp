#include "widgets/data_grid_delegate.h"

#include <algorithm>

#include "ui/theme.h"
#include "widgets/data_grid.h"
#include "widgets/data_grid_cell_layout.h"
#include "widgets/data_grid_model.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace vantrel {

DataGridDelegate::DataGridDelegate(DataGrid* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid)
{ }

void DataGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto& columns = grid_->columns();
    if (index.column() >= int(columns.size())) return;
    const GridColumn& c = columns[size_t(index.column())];
    painter->save();
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // Opaque, so that the text colour below is picked against what shows.
    if (selected) painter->fillRect(r, selectedBackground(option));
    // The current cell is framed in both views (they share the selection).
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view && view->currentIndex() == index) {
        painter->setPen(QPen(theme::secondary, 1));
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    }
    painter->setPen(grid_cell::borderColor);
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    const QString text = index.data(Qt::DisplayRole).toString();
    const int loadedRow = index.data(DataGridModel::LoadedRowRole).toInt();
    const grid_cell::Layout l = grid_cell::layout(c, r, loadedRow, text);
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor under = selected ? selectedBackground(option) : option.palette.color(QPalette::Base);
    for (const auto& [b, rect] : l.buttons) {
        const QRect icon(
            rect.center().x() - b->iconSize / 2 + 1, rect.center().y() - b->iconSize / 2 + 1, b->iconSize, b->iconSize);
        const QColor color = b->color.isValid() ? b->color : widget_colors::darkGrey;
        paintVectorIcon(painter, icon, b->icon, grid_->isDimmed() ? grid_cell::dimmed(color, under) : color);
    }
    const QFont f = grid_cell::font(option.font, styleOf(c, index));
    painter->setFont(f);
    const QColor pen = textColor(option, index);
    painter->setPen(grid_->isDimmed() ? grid_cell::dimmed(pen, under) : pen);
    // Most cells fit: they are drawn without the cost of eliding, and a
    // left-aligned one from its baseline, without laying out a text box.
    if (surelyFits(f, text, l.text.width()) && (c.alignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft) {
        const QFontMetricsF fm(f);
        const qreal baseline = l.text.top() + (l.text.height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
        painter->drawText(QPointF(l.text.left(), baseline), text);
    } else {
        const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, l.text.width());
        painter->drawText(l.text, int(c.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

const std::optional<GridTextStyle>& DataGridDelegate::styleOf(const GridColumn& c, const QModelIndex& index) const
{
    const bool showsDefault = index.data(DataGridModel::ShowsDefaultRole).toBool();
    if (c.nullStyle && !showsDefault
        && grid_->isNullCell(index.data(DataGridModel::LoadedRowRole).toInt(), index.column()))
        return c.nullStyle;
    return grid_cell::cellStyle(c, showsDefault);
}

QPalette::ColorGroup DataGridDelegate::colorGroup(const QStyleOptionViewItem& option)
{
    // As the style picks it for the selection fill.
    const bool enabled = option.widget ? option.widget->isEnabled() : bool(option.state & QStyle::State_Enabled);
    if (!enabled) return QPalette::Disabled;
    return option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

QColor DataGridDelegate::selectedBackground(const QStyleOptionViewItem& option) const
{
    // The view has the style draw the cell's panel first: the selection fill
    // when the style shows one there, else the view's base shows through.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const bool filled = style->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &option, option.widget);
    const QPalette::ColorGroup group = colorGroup(option);
    return grid_cell::selectedBackground(option.palette.color(group, filled ? QPalette::Highlight : QPalette::Base));
}

QColor DataGridDelegate::textColor(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto& columns = grid_->columns();
    if (index.column() < 0 || index.column() >= int(columns.size())) return {};
    const GridColumn& c = columns[size_t(index.column())];
    const bool selected = option.state & QStyle::State_Selected;
    return grid_cell::textColor(styleOf(c, index), selected,
        selected ? selectedBackground(option) : QColor(),
        option.palette.color(colorGroup(option), QPalette::HighlightedText));
}

bool DataGridDelegate::surelyFits(const QFont& font, const QString& text, int width) const
{
    auto table = std::find_if(advances_.begin(), advances_.end(), [&](const auto& t) { return t.font() == font; });
    if (table == advances_.end()) {
        if (advances_.size() >= 8) advances_.clear();
        advances_.emplace_back(font);
        table = advances_.end() - 1;
    }
    const std::optional<qreal> estimate = table->estimate(text);
    return estimate && *estimate + grid_cell::estimateSlack <= width;
}

QSize DataGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto& columns = grid_->columns();
    if (index.column() >= int(columns.size())) return {};
    const GridColumn& c = columns[size_t(index.column())];
    const int w = QFontMetrics(grid_cell::font(option.font, c)).horizontalAdvance(index.data().toString())
        + grid_cell::buttonsWidth(c) + 2 * grid_cell::padding + 4;
    return QSize(w, grid_->rowHeight());
}

bool DataGridDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
        return false;
    const auto* me = static_cast<QMouseEvent*>(event);
    const GridColumn& c = grid_->columns()[size_t(index.column())];
    if (c.leadingButtons.empty() && c.trailingButtons.empty()) return false;
    const grid_cell::Layout l
        = grid_cell::layout(c, option.rect, index.data(DataGridModel::LoadedRowRole).toInt(), index.data().toString());
    for (const auto& [b, rect] : l.buttons) {
        if (!rect.contains(me->position().toPoint())) continue;
        if (t == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) grid_->reportAction(index, b->action);
        return t != QEvent::MouseButtonPress; // a press still makes the cell current
    }
    return false;
}

bool DataGridDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const GridColumn& c = grid_->columns()[size_t(index.column())];
        const grid_cell::Layout l = grid_cell::layout(
            c, option.rect, index.data(DataGridModel::LoadedRowRole).toInt(), index.data().toString());
        for (const auto& [b, rect] : l.buttons) {
            if (rect.contains(event->pos()) && !b->toolTip.isEmpty()) {
                QToolTip::showText(event->globalPos(), b->toolTip, view);
                return true;
            }
        }
        // The full text of a cut-off cell.
        const QString text = index.data().toString();
        if (QFontMetrics(grid_cell::font(option.font, c)).horizontalAdvance(text) > l.text.width()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace vantrel
