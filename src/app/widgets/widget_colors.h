#pragma once
// The fixed shades the shared views use for value types, greys and accents.
// The theme's own colours (primary, secondary, error) come from ui/theme.h.
#include <QColor>

namespace vantrel::widget_colors {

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
