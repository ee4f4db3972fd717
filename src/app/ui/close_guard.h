#pragma once
// A screen that may have to ask before it goes, because closing it would end
// work of the user's (a transaction left open): the window asks it with
// askToClose instead of closing it at once, and closes it when the screen
// calls `close`. A screen that never calls `close` stays open.
#include <functional>

namespace vantrel {

class CloseGuard {
public:
    virtual ~CloseGuard() = default;
    virtual void askToClose(std::function<void()> close) = 0;
};

} // namespace vantrel
