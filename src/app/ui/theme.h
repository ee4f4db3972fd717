#pragma once
// The app's one light theme: every screen takes its colours from here.
#include <QColor>
#include <QString>

class QApplication;

namespace vantrel::theme {

inline const QColor primary{0x37, 0x47, 0x4F}; // dark blue-grey
inline const QColor onPrimary{0xFF, 0xFF, 0xFF};
inline const QColor secondary{0x43, 0xA0, 0x47}; // green
inline const QColor error{0xB3, 0x26, 0x1E};
inline const QColor onError{0xFF, 0xFF, 0xFF};
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor background{0xF5, 0xF7, 0xF8};
inline const QColor muted{0x75, 0x75, 0x75}; // grey text

// `color` with the given opacity (0..1).
QColor withOpacity(const QColor& color, double opacity);
// "rgba(r,g,b,a)" for style sheets.
QString css(const QColor& color);

// Palette, font and style sheet for the whole application.
void applyTheme(QApplication& application);

} // namespace vantrel::theme
