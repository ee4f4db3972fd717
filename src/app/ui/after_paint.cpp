#include "ui/after_paint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace vantrel {

namespace {

// Watches the window for its paint pass (the update request that paints the
// changed widgets), then queues the work behind it.
class AfterPaint : public QObject {
public:
    AfterPaint(QWidget* context, std::function<void()> work, int fallbackMs)
        : QObject(context), window_(context->window()), work_(std::move(work))
    {
        window_->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { finish(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::UpdateRequest && !queued_) {
            queued_ = true;
            // Queued: it runs once the paint pass this event starts has ended.
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

private:
    void finish()
    {
        if (done_) return;
        done_ = true;
        if (window_) window_->removeEventFilter(this);
        const std::function<void()> work = std::move(work_);
        deleteLater();
        work();
    }

    QPointer<QWidget> window_;
    std::function<void()> work_;
    bool queued_ = false;
    bool done_ = false;
};

} // namespace

void runAfterNextPaint(QWidget* context, std::function<void()> work, int fallbackMs)
{
    if (!context || !work) return;
    new AfterPaint(context, std::move(work), fallbackMs);
}

} // namespace vantrel
