// The yardstick of the standing page's cost: a Qt program that shows a 1920x1080 window and
// wakes every 50 ms (the heartbeat's interval) to do nothing. Standing/AgainstBareQt runs it
// beside the built kym.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1920, 1080);
    window.show();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &window, [] {});
    tick.start();
    return app.exec();
}
