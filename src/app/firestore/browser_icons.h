#pragma once
// The small icons of the Firestore browser (sidebar nodes, the users title),
// drawn in any colour.
#include <QColor>
#include <QIcon>

namespace vantrel {

enum class BrowserIcon {
    PEOPLE, // the Authentication entry and the users title
    DATABASE, // the Firestore root
    COLLECTION, // a collection or sub-collection
    DATA_OBJECT, // a document
};

// The icon in one colour, `size` pixels square; made once per (icon, colour,
// size) and cached.
QIcon browserIcon(BrowserIcon icon, const QColor& color, int size);

} // namespace vantrel
