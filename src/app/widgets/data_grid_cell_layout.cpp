/*
 * Works out the fonts, colours and rectangles of a grid cell without painting anything. The
 * contrast functions decide whether a selected cell may keep its own text colour. The layout takes
 * buttons off both ends of the cell and leaves the middle to the text; its result points at the
 * column's buttons, so the column must outlive it. AdvanceTable alone keeps state: character
 * widths measured for one font.
 */
#include "widgets/data_grid_cell_layout.h"

#include <QFontMetricsF>
#include <QHash>
#include <algorithm>
#include <cmath>

#include "ui/theme.h"

namespace vantrel::grid_cell {

QFont font(const QFont& base, const GridColumn& column)
{
    return font(base, column.textStyle);
}

QFont font(const QFont& base, const std::optional<GridTextStyle>& style)
{
    QFont f = base;
    if (style) {
        // A size of 0 or less keeps the base size, but italic and bold are set either way, so a
        // style without them clears them from the base.
        if (style->pixelSize > 0) f.setPixelSize(style->pixelSize);
        f.setItalic(style->italic);
        f.setBold(style->bold);
    }
    return f;
}

const std::optional<GridTextStyle>& cellStyle(const GridColumn& column, bool showsDefault)
{
    return showsDefault && column.defaultValueStyle ? column.defaultValueStyle : column.textStyle;
}

namespace {

qreal relativeLuminance(const QColor& color)
{
    const QColor c = color.toRgb();
    const auto channel
        = [](float v) { return v <= 0.04045f ? qreal(v) / 12.92 : std::pow((qreal(v) + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

qreal contrastRatio(const QColor& a, const QColor& b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor selectedBackground(const QColor& base)
{
    constexpr qreal tint = 0.16;
    const QColor green = theme::secondary;
    const QColor b = base.toRgb();
    // Mixes 16% tint over 84% base: a base channel of 255 with a tint channel of 0 gives 214.
    const auto mix = [tint](int under, int over) { return qRound(under * (1 - tint) + over * tint); };
    return QColor(mix(b.red(), green.red()), mix(b.green(), green.green()), mix(b.blue(), green.blue()));
}

QColor textColor(const GridColumn& column, bool selected, const QColor& background, const QColor& highlightedText)
{
    return textColor(column.textStyle, selected, background, highlightedText);
}

QColor textColor(
    const std::optional<GridTextStyle>& style, bool selected, const QColor& background, const QColor& highlightedText)
{
    const QColor own = style && style->color.isValid() ? style->color : QColor(Qt::black);
    // An unselected cell returns before `background` is read, so callers may pass an invalid
    // colour for it.
    if (!selected || contrastRatio(own, background) >= minSelectedContrast) return own;
    if (highlightedText.isValid() && contrastRatio(highlightedText, background) >= minSelectedContrast)
        return highlightedText;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // The two ratios multiply to 21, so the larger is at least 4.58 and the minimum is met on any
    // background.
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

QColor dimmed(const QColor& color, const QColor& background)
{
    const QColor c = color.toRgb();
    const QColor b = background.isValid() ? background.toRgb() : QColor(Qt::white);
    const auto mix = [](int over, int under) { return (over + under) / 2; };
    return QColor(mix(c.red(), b.red()), mix(c.green(), b.green()), mix(c.blue(), b.blue()));
}

Layout layout(const GridColumn& column, const QRect& rect, int loadedRow, const QString& text)
{
    Layout l;
    int left = rect.left() + (column.leadingButtons.empty() ? padding : 4);
    for (const GridCellButton& b : column.leadingButtons) {
        if (b.visible && !b.visible(loadedRow, text)) continue;
        l.buttons.emplace_back(&b, QRect(left, rect.top(), b.width, rect.height()));
        left += b.width;
    }
    // QRect::right() is the last pixel column inside, so one more gives the edge to subtract
    // widths from.
    int right = rect.right() + 1;
    bool trailing = false;
    for (auto it = column.trailingButtons.rbegin(); it != column.trailingButtons.rend(); ++it) {
        if (it->visible && !it->visible(loadedRow, text)) continue;
        right -= it->width;
        l.buttons.emplace_back(&*it, QRect(right, rect.top(), it->width, rect.height()));
        trailing = true;
    }
    // A leading button 24 wide in a cell at 0 covers 4 to 27 and the text starts at 32; with every
    // leading button hidden, 4 + 4 gives the plain padding of 8.
    if (left != rect.left() + padding) left += 4;
    if (!trailing) right -= padding;
    l.text = QRect(left, rect.top(), std::max(0, right - left), rect.height());
    return l;
}

// Needs no row, so it also counts buttons that `visible` would hide in some cells.
int buttonsWidth(const GridColumn& column)
{
    int w = 0;
    for (const auto& b : column.leadingButtons) w += b.width;
    for (const auto& b : column.trailingButtons) w += b.width;
    return w;
}

namespace {

// Whether a character is laid out on its own, with the advance it has
// alone: Latin letters and the spaces and punctuation of general use, but
// no combining marks, joiners or direction controls.
bool standsAlone(char16_t c)
{
    if (c < 0x20) return false;
    if (c < 0x0300) return c < 0x7f || c >= 0xa0;
    // The gaps leave out zero-width characters and direction marks (200b to 200f) and line
    // separators and embeddings (2028 to 202e).
    return (c >= 0x2000 && c <= 0x200a) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x202f && c <= 0x205f);
}

} // namespace

struct AdvanceTable::Data {
    QFont font;
    QFontMetricsF metrics;
    QHash<char16_t, qreal> advances;
};

AdvanceTable::AdvanceTable(const QFont& font) : d_(new Data{font, QFontMetricsF(font), {}})
{ }
// Defaulted here because unique_ptr needs the complete Data to delete it.
AdvanceTable::~AdvanceTable() = default;
AdvanceTable::AdvanceTable(AdvanceTable&&) noexcept = default;
AdvanceTable& AdvanceTable::operator=(AdvanceTable&&) noexcept = default;

const QFont& AdvanceTable::font() const
{
    return d_->font;
}

std::optional<qreal> AdvanceTable::estimate(const QString& text)
{
    qreal w = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // One such character drops the whole estimate, since its neighbours may be shaped with it.
        if (!standsAlone(c)) return std::nullopt;
        auto it = d_->advances.constFind(c);
        if (it == d_->advances.constEnd()) it = d_->advances.insert(c, d_->metrics.horizontalAdvance(ch));
        w += *it;
    }
    return w;
}

} // namespace vantrel::grid_cell
