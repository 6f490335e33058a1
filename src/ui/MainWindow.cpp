#include "ui/MainWindow.h"

#include "AppDirectory.h"
#include "settings/SettingsFile.h"
#include "speech/NVDA.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <iostream>

namespace {

struct MenuEntry {
    const char* text;
    void (MainWindow::*operation)();
};

// The main menu, top to bottom.
const MenuEntry kMenuEntries[] = {
    {"Start Chat", &MainWindow::start_chat},
    {"Enter OpenAI API Key", &MainWindow::enter_api_key},
    {"Enter Organization ID", &MainWindow::enter_org_id},
    {"Settings", &MainWindow::open_settings},
    {"Korvane Studios", &MainWindow::open_korvane_website},
    {"Developer Info", &MainWindow::developer_info},
    {"Exit", &MainWindow::close_application},
};

} // namespace

MainWindow::MainWindow(NVDA& nvda, SecretStore& api_key_store)
    : QMainWindow(nullptr)
    , nvda(nvda)
    , api_key_store(api_key_store)
{
    setWindowTitle("Tavrel");
    setGeometry(100, 100, 400, 300);
    current_screen = "main_menu";
    current_option_index = 0;
    init_sound();
    settings = SettingsRecord();
    load_settings();
    initUI();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    stop_workers();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Requests still running would keep the process alive; end them now.
    stop_workers();
    QMainWindow::closeEvent(event);
}

void MainWindow::init_sound()
{
    player = new QMediaPlayer(this);
    // Without a known application directory there is no cue: a path relative
    // to the working directory would play whatever lies there.
    const std::string directory = applicationDirectory();
    const QString path = directory.empty()
        ? QString()
        : QString::fromStdString(joinPath(joinPath(directory, "sounds"), "chat.ogg"));
    if (!path.isEmpty() && QFileInfo::exists(path))
        player->setMedia(QMediaContent(QUrl::fromLocalFile(path)));
    else
        std::cout << "Sound file not found." << std::endl;
}

void MainWindow::play_sound()
{
    if (player->mediaStatus() == QMediaPlayer::NoMedia) {
        std::cout << "No media to play." << std::endl;
        return;
    }
    player->stop();
    player->play();
}

void MainWindow::load_settings()
{
    if (std::optional<SettingsRecord> stored = SettingsFile::read())
        settings = std::move(*stored);
}

std::optional<QString> MainWindow::save_settings()
{
    return SettingsFile::write(settings);
}

void MainWindow::initUI()
{
    current_screen = "main_menu";
    setWindowTitle("Tavrel");

    // Replacing the central widget disposes of the previous screen's widgets
    // once control is back in the event loop.
    auto* central_widget = new QWidget();
    setCentralWidget(central_widget);
    layout = new QVBoxLayout();

    buttons.clear();
    for (const MenuEntry& entry : kMenuEntries) {
        auto* button = new QPushButton(entry.text);
        connect(button, &QPushButton::clicked, this, entry.operation);
        // Up and Down on an entry must reach the window's key handling.
        button->installEventFilter(this);
        buttons.append(button);
        layout->addWidget(button);
    }
    central_widget->setLayout(layout);

    if (settings.flag(SettingsRecord::kNvdaFocusFirstItem))
        buttons.at(current_option_index)->setFocus();
}

void MainWindow::clear_layout()
{
    // Last to first, so that the positions still to visit stay valid.
    for (int i = layout->count() - 1; i >= 0; --i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget)
            continue;
        widget->setParent(nullptr);
        // The widget whose signal led here may still be in its handler.
        widget->deleteLater();
    }
}
