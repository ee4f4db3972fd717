#pragma once
#include <QApplication>
#include <QMainWindow>

namespace vantrel {

// The App library's entry point: prepares the window, starts the backend,
// reloads the stored user and shows the app. Runs the event loop and gives
// the process exit code.
int appMain(QApplication& application, QMainWindow& window);

} // namespace vantrel
