// Tavrel's start-up exactly as src/tavrel.cpp does it, with the idle probe
// attached to the main window: the plug-in path, the speech object, the
// application object, the key store, the main window, shown once.

#include "AppDirectory.h"
#include "idle_probe.h"
#include "settings/KeychainSecretStore.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char* argv[])
{
    // The same value as the program's first step (its helper is private to
    // src/tavrel.cpp).
    const std::string plugins =
        joinPath(joinPath(joinPath(applicationDirectory(), "qt-runtime"), "Qt"), "plugins");
    setenv("QT_PLUGIN_PATH", plugins.c_str(), 1);

    NVDA nvda;
    QApplication app(argc, argv);
    KeychainSecretStore api_key_store;
    MainWindow main_window(nvda, api_key_store);
    IdleProbe probe(&main_window);
    main_window.show();
    return app.exec();
}
