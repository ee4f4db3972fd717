#pragma once
// How long a MySQL connection may take: to connect and authenticate, for a
// statement to wait for the connection while another one holds it, and for
// the server to answer once a statement has been sent. The defaults are the
// product's; tests pass shorter ones.
#include <chrono>

namespace vantrel {

struct SQLLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds queue{std::chrono::seconds(10)};
    // A server that stays silent this long (whole seconds, at least one) is
    // given up: the statement fails and the connection is opened afresh by
    // the next one. Long enough for a slow query of a browser, short enough
    // that a frozen server or network does not leave the user waiting.
    std::chrono::milliseconds reply{std::chrono::seconds(30)};
};

} // namespace vantrel
