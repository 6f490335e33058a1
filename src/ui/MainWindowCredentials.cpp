#include "ui/MainWindow.h"

#include "settings/SecretStore.h"
#include "speech/NVDA.h"

void MainWindow::enter_api_key() {}
void MainWindow::save_api_key() {}
void MainWindow::cancel_api_key() {}
void MainWindow::enter_org_id() {}
void MainWindow::save_org_id() {}
void MainWindow::cancel_org_id() {}

std::optional<QString> MainWindow::load_api_key()
{
    return std::nullopt;
}

std::optional<QString> MainWindow::load_org_id()
{
    return std::nullopt;
}
