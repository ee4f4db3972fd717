#pragma once
// What every grid of the app shares: the rows on one page, and the one sort
// direction (the grid's header mark, the Firestore query order and the MySQL
// ORDER BY all use it).

namespace vantrel {

// Rows on one page of every grid.
inline constexpr int kGridPageSize = 100;

enum class SortDirection { none, ascending, descending };

} // namespace vantrel
