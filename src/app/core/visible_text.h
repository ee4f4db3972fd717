#pragma once
// Names as the screens draw them. A bidirectional control character inside a
// document id, collection id or field name reorders the text around it when
// drawn ("uni\u202ERTL" reads "uniLTR"), so one name could pass for another.
// Views draw such characters as a visible mark instead; the data, the paths
// sent to the server, edits and exports keep the real characters.
#include <QString>

namespace vantrel {

// True for U+200E, U+200F, U+061C, U+202A..U+202E and U+2066..U+2069.
bool isBidiControl(char16_t c);

// `text` with every bidirectional control written as "<U+XXXX>" (upper-case
// hex, four digits); `text` itself when it holds none.
QString visibleText(const QString& text);

} // namespace vantrel
