// The baseline: the smallest Qt Widgets program with a window like Tavrel's,
// one window with one button, shown once.

#include "idle_probe.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Minimal");
    window.setGeometry(100, 100, 400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("OK");
    layout->addWidget(button);
    button->setFocus();
    IdleProbe probe(&window);
    window.show();
    return app.exec();
}
