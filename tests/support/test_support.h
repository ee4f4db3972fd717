#pragma once
// Helpers shared by the tests.
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>

#include "support/await.h" // waitFor and await, used by most tests beside these

namespace vantrel::test {

// Saves what `widget` shows as <VANTREL_SCREENSHOT_DIR>/<name>.png, for
// people to review (tests never compare pixels). Gives the file's path, or an
// empty text when no screenshot folder is set.
QString saveScreenshot(QWidget* widget, const QString& name);

// Finds a visible child widget of type T whose text (button, label) equals `text`.
QWidget* findByText(QWidget* root, const QString& text);

} // namespace vantrel::test
