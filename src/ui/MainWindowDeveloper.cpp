/*
 * Shows the developer-info screen and opens the two web addresses; each opening action speaks what
 * it does before asking the desktop services to open the address with the system's handler.
 */
#include "ui/MainWindow.h"

#include "speech/NVDA.h"
#include "ui/WebAddresses.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

void MainWindow::developer_info()
{
    current_screen = "developer_info";
    setWindowTitle("Developer Info");
    clear_layout();

    layout->addWidget(new QLabel("Developer: fennickworks"));
    auto* website_button = new QPushButton("My Website");
    connect(website_button, &QPushButton::clicked, this, &MainWindow::open_my_website);
    layout->addWidget(website_button);
    auto* back_button = new QPushButton("Back");
    connect(back_button, &QPushButton::clicked, this, &MainWindow::initUI);
    layout->addWidget(back_button);

    // Speaks the label and both button texts in screen order, so the whole screen is heard before
    // the focus moves.
    nvda.message("Developer: fennickworks");
    nvda.message("My Website");
    nvda.message("Back");
    // This screen always focuses its first button, after speaking.
    website_button->setFocus();
}

void MainWindow::open_my_website()
{
    nvda.message("Opening developer website");
    QDesktopServices::openUrl(QUrl(web_addresses::kDeveloperSite));
}

void MainWindow::open_korvane_website()
{
    nvda.message("Opening Korvane Studios website");
    QDesktopServices::openUrl(QUrl(web_addresses::kMakerSite));
}
