#pragma once
// Web addresses inside a message: found once, so that a notice can draw them
// as links and offer them for copying whole (a link cut short opens nothing).
#include <QString>
#include <QStringList>

namespace vantrel {

// The http and https addresses in `text`, in order: each runs to the next
// blank, without a closing ".", ",", ";", ":" or ")" that ends the sentence.
QStringList webLinks(const QString& text);

// `text` as rich text for a label: escaped, line breaks kept, every address
// of webLinks an <a href> of itself, drawn with zero-width spaces inside runs
// of more than 24 letters and digits so that it wraps (the href is exact).
QString linkedHtml(const QString& text);

} // namespace vantrel
