// A minimal Qt Widgets window: a main window with one label. It quits after
// its first painted frame, like Vantrel does under VANTREL_EXIT_AFTER_FIRST_FRAME.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace {
class Label : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        static bool done = false;
        if (!done) {
            done = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1300, 800);
    window.setCentralWidget(new Label(QStringLiteral("Hello")));
    window.show();
    return app.exec();
}
