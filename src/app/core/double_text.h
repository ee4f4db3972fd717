#pragma once
// The one text form of a double that every view shows (grid, JSON views,
// form, CSV): NaN, Infinity and -Infinity by name, -0 as "-0.0".
#include <QString>

namespace vantrel {

// Shortest text that reads back to the same number; whole numbers get ".0",
// and the exponent form is used from 1e21 up and below 1e-6 ("1e+21", "1e-7").
// NaN, Infinity and -Infinity are spelled as the Firestore service spells them.
QString displayDoubleText(double value);

} // namespace vantrel
