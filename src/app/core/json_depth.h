#pragma once
// A guard for JSON from the network: replies nested deeper than any service
// we talk to sends (Firestore allows 20 levels of values, each two JSON
// levels deep) are refused before they are parsed, so that a hostile or
// broken endpoint can neither overflow the stack nor build huge trees.
#include <QByteArray>

namespace vantrel {

inline constexpr int kMaxJsonDepth = 64;

// Whether the arrays and objects in `json` nest deeper than `limit`. Brackets
// inside strings do not count. Stops reading at the first level past `limit`.
bool jsonNestedDeeperThan(const QByteArray& json, int limit = kMaxJsonDepth);

} // namespace vantrel
