#pragma once
// Ownership that cancels: a TaskSlot owns at most one running piece of work,
// and the CancelToken it hands out tells that work, down to the HTTP reply or
// the SQL statement, that nobody wants its result any more.
//
//     class TableView : public QWidget {
//         async::TaskSlot load_;   // a plain member: destroying the view cancels
//         void showPage(int page)
//         {
//             runScreenTask(load_, this,
//                           [helper = helper_, page](async::CancelToken cancel) {
//                               return helper->page(page, cancel);
//                           },
//                           [this](Page rows) { grid_->setRows(std::move(rows)); });
//         }
//     };
//
// Starting work in a slot (renew(), or runScreenTask with the slot) cancels
// what ran there before; the replaced work's result is never applied and its
// failure never shown. A default-constructed token is never cancelled, so
// every `CancelToken cancel = {}` parameter costs its callers nothing.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel::async {

namespace detail {

class CancelState;
struct SlotState;

} // namespace detail

class CancelToken {
public:
    // Never cancelled.
    CancelToken() = default;

    // Thread-safe.
    bool cancelled() const;
    // Throws vantrel::Cancelled (core/failure.h) once cancelled.
    void throwIfCancelled() const;

    // Runs `fn` on `context`'s thread when the token is cancelled: queued to
    // the context's event loop, never inside the canceller's call; at once
    // when the token is cancelled already. Nothing runs once `context` is
    // gone. For a never-cancelled token it does nothing.
    void onCancel(QObject* context, std::function<void()> fn) const;

    // A callback run on the cancelling thread, inside cancel(), for as long
    // as the subscription lives (destroying it waits for a callback that is
    // running). For the bottom of the stack, where the work runs on a thread
    // of its own (a SQL job): keep the callback short and thread-safe.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class CancelToken;
        Subscription(std::shared_ptr<detail::CancelState> state, std::uint64_t id);
        void release();
        std::shared_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };
    // Runs `fn` at once (on this thread) when already cancelled.
    [[nodiscard]] Subscription subscribe(std::function<void()> fn) const;

    // The same piece of work (tokens copied from one another).
    bool operator==(const CancelToken& other) const { return state_ == other.state_; }

private:
    friend class TaskSlot;
    friend class SlotTicket;
    explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) { }
    std::shared_ptr<detail::CancelState> state_;
};

// A plain member of the widget or controller that owns the work.
class TaskSlot {
public:
    TaskSlot();
    // Cancels the work that still runs.
    ~TaskSlot();
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Cancels the current work and gives the token of the next.
    CancelToken renew();
    // Cancels the current work; the slot is then idle.
    void cancel();
    // Work was started in the slot and has neither ended (as runScreenTask
    // tells it) nor been cancelled or replaced.
    bool running() const;

private:
    friend class SlotTicket;
    std::shared_ptr<detail::SlotState> state_;
};

// What runScreenTask keeps of the slot its work runs in: the work's token and
// a weak look at the slot (which may go first).
class SlotTicket {
public:
    // Work nobody replaces: never cancelled.
    SlotTicket() = default;
    explicit SlotTicket(TaskSlot& slot);

    const CancelToken& token() const { return token_; }
    bool cancelled() const { return token_.cancelled(); }
    // Cancelled because other work took the slot (rather than by cancel()
    // or the slot's end).
    bool replaced() const;
    // The work has ended: the slot no longer counts it as running.
    void finish();

private:
    CancelToken token_;
    std::weak_ptr<detail::SlotState> slot_;
};

} // namespace vantrel::async
