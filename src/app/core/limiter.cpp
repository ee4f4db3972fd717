#include "core/limiter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <string>

namespace vantrel::async {

namespace detail {

struct LimiterWaiter {
    std::coroutine_handle<> awaiting;
    bool granted = false;
};

struct LimiterState {
    int free = 0;
    bool gone = false;
    std::deque<std::shared_ptr<LimiterWaiter>> waiters;
    // The waiters at the front that asked with acquireFirst().
    size_t firstWaiting = 0;
};

namespace {

// From the event loop, never inside the call that handed the permit over or
// destroyed the limiter: the waiter goes on once its caller has returned.
void resumeLater(std::shared_ptr<LimiterWaiter> waiter)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter->awaiting.resume(); }, Qt::QueuedConnection);
}

} // namespace

} // namespace detail

void Limiter::Permit::release()
{
    std::shared_ptr<detail::LimiterState> state = std::move(state_);
    if (!state || state->gone) return;
    if (state->waiters.empty()) {
        ++state->free;
        return;
    }
    // Handed straight to the first waiter: one that asks meanwhile queues.
    auto next = std::move(state->waiters.front());
    state->waiters.pop_front();
    if (state->firstWaiting > 0) --state->firstWaiting;
    next->granted = true;
    detail::resumeLater(std::move(next));
}

bool Limiter::Acquire::await_ready()
{
    if (state_->gone) return true;
    if (state_->free > 0 && state_->waiters.empty()) {
        --state_->free;
        immediate_ = true;
        return true;
    }
    return false;
}

void Limiter::Acquire::await_suspend(std::coroutine_handle<> awaiting)
{
    waiter_ = std::make_shared<detail::LimiterWaiter>();
    waiter_->awaiting = awaiting;
    if (first_) {
        state_->waiters.insert(state_->waiters.begin() + std::ptrdiff_t(state_->firstWaiting), waiter_);
        ++state_->firstWaiting;
    } else {
        state_->waiters.push_back(waiter_);
    }
}

Limiter::Permit Limiter::Acquire::await_resume()
{
    const bool granted = immediate_ || (waiter_ && waiter_->granted);
    if (!granted || state_->gone) throw Cancelled();
    return Permit(state_);
}

Limiter::Limiter(int permits) : state_(std::make_shared<detail::LimiterState>())
{
    state_->free = std::max(1, permits);
}

Limiter::~Limiter()
{
    state_->gone = true;
    // Granted ones are on their way already and find the limiter gone.
    auto waiters = std::move(state_->waiters);
    for (auto& waiter : waiters) detail::resumeLater(std::move(waiter));
}

int Limiter::available() const
{
    return state_->free;
}

int Limiter::waiting() const
{
    return int(state_->waiters.size());
}

TimedOut::TimedOut(std::chrono::milliseconds limit)
    : std::runtime_error("No answer within " + std::to_string(limit.count()) + " ms; the work was given up.")
{ }

Failure TimedOut::failure() const
{
    return {Failure::Kind::noAnswer, QString::fromUtf8(what()), {}};
}

} // namespace vantrel::async
