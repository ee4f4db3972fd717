#pragma once
// Colours of the shared views. The first ones mirror the app's theme (the
// views do not link the screens' library); the rest are the fixed shades the
// views use for types, greys and accents.
#include <QColor>

namespace vantrel::widget_colors {

inline const QColor primary{0x37, 0x47, 0x4F}; // dark blue-grey
inline const QColor secondary{0x43, 0xA0, 0x47}; // green
inline const QColor error{0xB3, 0x26, 0x1E};

inline const QColor grey{0x9E, 0x9E, 0x9E};
inline const QColor darkGrey{0x61, 0x61, 0x61};
inline const QColor lightGrey{0xE0, 0xE0, 0xE0};
inline const QColor black{0x00, 0x00, 0x00};
inline const QColor white{0xFF, 0xFF, 0xFF};
inline const QColor cyan{0x00, 0xBC, 0xD4};
inline const QColor brownLight{0xA1, 0x88, 0x7F}; // light brown
inline const QColor greenDark{0x2E, 0x7D, 0x32}; // dark green
inline const QColor blueDark{0x15, 0x65, 0xC0}; // dark blue
inline const QColor blue{0x21, 0x96, 0xF3};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor purple{0x9C, 0x27, 0xB0};

} // namespace vantrel::widget_colors
