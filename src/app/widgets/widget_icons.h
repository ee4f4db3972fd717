#pragma once
// Small vector icons drawn in any colour, for the shared views and the
// screens that feed them (cell buttons, arrows, page buttons).
#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

namespace vantrel {

enum class VectorIcon {
    FIRST_PAGE,
    NAVIGATE_BEFORE,
    NAVIGATE_NEXT,
    LAST_PAGE,
    CHEVRON_RIGHT, // the expand arrow (points right, turned down when open)
    ARROW_RIGHT_ALT, // the thin arrow between a key and its value
    ARROW_FORWARD, // "open the referenced row"
    DELETE,
    EDIT,
    CLOSE,
    MORE_VERT,
    ARROW_UPWARD,
    ARROW_DOWNWARD,
    REFRESH,
};

// The icon in one colour; made once per (icon, colour) and cached.
QIcon vectorIcon(VectorIcon icon, const QColor& color);

// Paints the icon into `rect` (kept square, centred).
void paintVectorIcon(QPainter* painter, const QRectF& rect, VectorIcon icon, const QColor& color);

} // namespace vantrel
