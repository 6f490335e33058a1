#include "ui/MainWindow.h"

#include "speech/NVDA.h"

void MainWindow::open_settings() {}
void MainWindow::toggle_nvda_focus(int) {}
void MainWindow::toggle_menu_wrapping(int) {}
void MainWindow::select_model() {}
void MainWindow::set_model(const QString&) {}
