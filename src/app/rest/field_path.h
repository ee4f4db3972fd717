#pragma once
// Field paths as the Firestore REST interface writes them: segments joined
// by ".", a segment that is not a plain identifier ([A-Za-z_][A-Za-z0-9_]*)
// in backquotes with "`" and "\" escaped by a backslash.
#include <QString>
#include <QStringList>

namespace vantrel::rest {

// Whether `segment` is written without quotes.
bool isPlainSegment(const QString& segment);
// One segment as it stands in a path ("a", "`a.b`", "`x\`y`").
QString quotedSegment(const QString& segment);
// The whole path of these segments.
QString fieldPathText(const QStringList& segments);

} // namespace vantrel::rest
