// Tavrel: a keyboard-driven chat client for screen-reader users.

#include "AppDirectory.h"
#include "settings/KeychainSecretStore.h"
#include "settings/SettingsFile.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {

// Where an installation that brings its own Qt runtime keeps it, inside the
// application directory.
const char* const kQtRuntimeFolder = "qt-runtime";

void setQtPluginPath()
{
    // Without a known application directory nothing is added: a path
    // relative to the working directory would load plug-ins from wherever
    // the program was started.
    const std::string directory = applicationDirectory();
    const std::string path = directory.empty()
        ? std::string()
        : joinPath(joinPath(joinPath(directory, kQtRuntimeFolder), "Qt"), "plugins");
#ifdef _WIN32
    // The wide-character form: _putenv_s would read the UTF-8 bytes in the
    // ANSI code page and garble a folder such as C:\Users\José.
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");
    const std::u16string widePath = utf16FromUtf8(path);
    _wputenv_s(L"QT_PLUGIN_PATH", reinterpret_cast<const wchar_t*>(widePath.c_str()));
#else
    setenv("QT_PLUGIN_PATH", path.c_str(), 1);
#endif
}

#ifndef _WIN32
// A save that would grow a file past the process's file-size limit (ulimit
// -f) then fails with "File too large" and is reported like any failed
// save, instead of the signal ending the program on the spot.
void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    // Before any Qt object exists, so that Qt loads its plug-ins from there.
    setQtPluginPath();
#ifndef _WIN32
    ignoreFileSizeSignal();
#endif

    NVDA nvda;
    QApplication app(argc, argv);
    KeychainSecretStore api_key_store;

    std::unique_ptr<MainWindow> main_window;
    try {
        main_window = std::make_unique<MainWindow>(nvda, api_key_store);
    } catch (const SettingsFile::Error& error) {
        // Starting with other settings would overwrite the user's file at the
        // next change; say what is wrong and leave the file alone.
        const QString reason = QString::fromStdString(error.what());
        std::cerr << error.what() << std::endl;
        nvda.message(reason);
        QMessageBox::critical(nullptr, "Tavrel", reason);
        return EXIT_FAILURE;
    }
    main_window->show();
    return app.exec();
}
