#pragma once
// How long a MySQL connection may take: to connect and authenticate, and for
// a statement to wait for the connection while another one holds it. The
// defaults are the product's; tests pass shorter ones.
#include <chrono>

namespace vantrel {

struct SQLLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds queue{std::chrono::seconds(10)};
};

} // namespace vantrel
