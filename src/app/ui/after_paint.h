#pragma once
// Runs work once the window has painted what just changed: memory release
// and other housekeeping that should not delay what the user sees.
//
//     runAfterNextPaint(this, [this] { state_.releaseRetired(); });
//
// `work` runs once, from the event loop, after the window's next paint pass,
// or after `fallbackMs` if no paint comes (a hidden window); never after
// `context` is destroyed.
#include <QWidget>
#include <functional>

namespace vantrel {

void runAfterNextPaint(QWidget* context, std::function<void()> work, int fallbackMs = 500);

} // namespace vantrel
