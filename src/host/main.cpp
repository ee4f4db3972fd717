// The Vantrel executable: creates the application and its main window, then
// hands over to the App library.
#include <QApplication>
#include <QMainWindow>

#include "shell/app_main.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    return vantrel::appMain(application, window);
}
