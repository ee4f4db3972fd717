#pragma once
// A save refused because no system keyring is set up (its creation was
// cancelled, or never done) asks the user what to do instead of only showing
// the error: keep this data folder's secrets in its owner-only file from now
// on (remembered), or try again (after setting up a keyring). Either way the
// save runs again.
//
//     runScreenTask(this, save(), done, withKeyringChoice(this, [..] { save again }, {.busy = ...}));
#include <QString>
#include <functional>

#include "ui/screen_task.h"

class QWidget;

namespace vantrel {

// `screen` is the screen the task runs for (its failures reach `screen` only while it lives).
ScreenTaskOptions withKeyringChoice(QWidget* screen, std::function<void()> retry, ScreenTaskOptions options = {});

// The question itself, for `message` (the refusal). It belongs to `screen`:
// it closes when `screen` goes, and `retry` runs only while `screen` lives
// (so a retry may use the screen freely).
void offerKeyringChoice(QWidget* screen, const QString& message, std::function<void()> retry);

} // namespace vantrel
