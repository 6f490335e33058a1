#include "ui/MainWindow.h"

#include "speech/NVDA.h"

void MainWindow::start_chat() {}
void MainWindow::send_message() {}
void MainWindow::get_gpt_response() {}
void MainWindow::handle_response(const QString&) {}
void MainWindow::handle_error(const QString&) {}
void MainWindow::stop_workers() {}
