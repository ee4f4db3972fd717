#pragma once
#include <QString>

namespace vantrel {

// A new 20-character document identifier from the 62-character alphabet
// A-Z a-z 0-9, each character drawn uniformly (rejection sampling over a
// 32-bit draw) from one process-wide generator seeded once.
QString uniqueFirestoreId();

// Index in [0, 62) from a stream of 32-bit draws, without modulo bias.
// Exposed for tests; `draw` is called until a value below the largest
// multiple of 62 comes up.
template <typename Draw> int uniformIndex62(Draw&& draw)
{
    constexpr unsigned long long range = 1ULL << 32;
    constexpr unsigned long long limit = range - (range % 62);
    for (;;) {
        const unsigned long long v = static_cast<unsigned int>(draw());
        if (v < limit) return static_cast<int>(v % 62);
    }
}

inline constexpr char kFirestoreIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace vantrel
