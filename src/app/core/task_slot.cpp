#include "core/task_slot.h"

#include <QMetaObject>
#include <utility>

#include "core/failure.h"

namespace vantrel::async {

namespace detail {

class CancelState {
public:
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    void finish() { finished_.store(true, std::memory_order_release); }

    // False when already cancelled: the caller runs the callback itself.
    bool add(QObject* context, std::function<void()>& fn, std::uint64_t* id)
    {
        std::lock_guard lock(mutex_);
        if (cancelled()) return false;
        const std::uint64_t next = ++lastId_;
        entries_.push_back({next, context != nullptr, QPointer<QObject>(context), std::move(fn)});
        if (id) *id = next;
        return true;
    }

    void remove(std::uint64_t id)
    {
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->id == id) {
                    entries_.erase(it);
                    return;
                }
            }
        }
        // Taken by cancel(): wait until its callbacks have run.
        std::lock_guard running(running_);
    }

    void cancel()
    {
        std::vector<Entry> entries;
        std::lock_guard running(running_);
        {
            std::lock_guard lock(mutex_);
            if (cancelled()) return;
            cancelled_.store(true, std::memory_order_release);
            entries.swap(entries_);
        }
        for (Entry& entry : entries) {
            if (!entry.queued) {
                entry.fn();
            } else if (QObject* context = entry.context.data()) {
                QMetaObject::invokeMethod(context, std::move(entry.fn), Qt::QueuedConnection);
            }
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        bool queued;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    // Held while cancel() runs the callbacks; recursive so that a callback
    // may end its own subscription.
    std::recursive_mutex running_;
    std::uint64_t lastId_ = 0;
    std::vector<Entry> entries_;
};

struct SlotState {
    std::mutex mutex;
    std::shared_ptr<CancelState> current;
};

} // namespace detail

bool CancelToken::cancelled() const
{
    return state_ && state_->cancelled();
}

void CancelToken::throwIfCancelled() const
{
    if (cancelled()) throw Cancelled();
}

void CancelToken::onCancel(QObject* context, std::function<void()> fn) const
{
    if (!state_ || !context || !fn) return;
    if (!state_->add(context, fn, nullptr)) fn();
}

CancelToken::Subscription CancelToken::subscribe(std::function<void()> fn) const
{
    if (!state_ || !fn) return {};
    std::uint64_t id = 0;
    if (!state_->add(nullptr, fn, &id)) {
        fn();
        return {};
    }
    return Subscription(state_, id);
}

CancelToken::Subscription::Subscription(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id)
{ }

CancelToken::Subscription::~Subscription()
{
    release();
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0))
{ }

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancelToken::Subscription::release()
{
    if (state_) state_->remove(id_);
    state_.reset();
    id_ = 0;
}

TaskSlot::TaskSlot() : state_(std::make_shared<detail::SlotState>()) { }

TaskSlot::~TaskSlot()
{
    cancel();
}

CancelToken TaskSlot::renew()
{
    auto next = std::make_shared<detail::CancelState>();
    std::shared_ptr<detail::CancelState> previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->current, next);
    }
    if (previous) previous->cancel();
    return CancelToken(std::move(next));
}

void TaskSlot::cancel()
{
    std::shared_ptr<detail::CancelState> current;
    {
        std::lock_guard lock(state_->mutex);
        current = state_->current;
    }
    if (current) current->cancel();
}

bool TaskSlot::running() const
{
    std::lock_guard lock(state_->mutex);
    return state_->current && !state_->current->cancelled() && !state_->current->finished();
}

SlotTicket::SlotTicket(TaskSlot& slot) : token_(slot.renew()), slot_(slot.state_) { }

bool SlotTicket::replaced() const
{
    if (!token_.cancelled()) return false;
    auto slot = slot_.lock();
    if (!slot) return false;
    std::lock_guard lock(slot->mutex);
    return slot->current != token_.state_;
}

void SlotTicket::finish()
{
    if (token_.state_) token_.state_->finish();
}

} // namespace vantrel::async
