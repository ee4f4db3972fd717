#pragma once
#include <QApplication>
#include <QMainWindow>

namespace vantrel {

// The App library's entry point: prepares the window, starts the backend,
// reloads the stored user and shows the app. Runs the event loop and gives
// the process exit code.
int appMain(QApplication& application, QMainWindow& window);

// Brings the window back to a normal 1300 x 800 window (leaving full screen,
// maximised or minimised state) that cannot be made smaller than that.
void prepareWindow(QMainWindow& window);

} // namespace vantrel
