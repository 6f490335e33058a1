// The baseline: the smallest Qt Widgets program with a window like Tavrel's,
// one window with one button, shown once.

#include "idle_probe.h"
#include "one_button_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    buildOneButtonWindow(window, "Minimal");
    IdleProbe probe(&window);
    window.show();
    return app.exec();
}
