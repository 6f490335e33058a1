#include "ui/MainWindow.h"

#include "speech/NVDA.h"

#include <QKeyEvent>

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return QMainWindow::focusNextPrevChild(next);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::close_application()
{
    nvda.message("Exiting application.");
    close();
}
