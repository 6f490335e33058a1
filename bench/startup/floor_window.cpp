// The floor of Tavrel's start-up: the one-button window, plus what the
// program must load and set going before its window can be shown, done the
// way the program does it and no more:
// - the plug-in path variable, set before any Qt object exists;
// - the speech library beside the executable, loaded and its entry point
//   looked up (it starts nothing before the first text);
// - libcurl and QtKeychain linked (the program starts neither: curl is set
//   up with the first request, the credential store thread with the first
//   read), so the loader maps them and their libraries at start;
// - the media player with the sound cue beside the executable set as its
//   media, which starts the media framework and has it open the file in the
//   background while the window is shown (nothing waits for it).

#include "AppDirectory.h"
#include "idle_probe.h"
#include "one_button_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QUrl>
#include <QWidget>

#include <curl/curl.h>
#include <qt5keychain/keychain.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

// Used in no call, yet the loader must bring both libraries in, as for the
// program: the linker keeps a library only when something refers to it, and
// an object of external linkage is kept by the compiler.
extern const void* const linkedLibraries[];
const void* const linkedLibraries[] = {
    reinterpret_cast<const void*>(&curl_easy_init),
    &QKeychain::ReadPasswordJob::staticMetaObject,
};

int main(int argc, char* argv[])
{
    const std::string directory = applicationDirectory();
    const std::string plugins = joinPath(joinPath(joinPath(directory, "qt-runtime"), "Qt"), "plugins");
    setenv("QT_PLUGIN_PATH", plugins.c_str(), 1);

    void* speech = dlopen(joinPath(directory, "nvdaControllerClient64.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!speech || !dlsym(speech, "nvdaController_speakText"))
        return EXIT_FAILURE;

    QApplication app(argc, argv);
    QWidget window;
    buildOneButtonWindow(window, "Floor");

    auto* player = new QMediaPlayer(&window);
    const QString cue = QString::fromStdString(joinPath(joinPath(directory, "sounds"), "chat.ogg"));
    if (!QFileInfo::exists(cue))
        return EXIT_FAILURE;
    player->setMedia(QMediaContent(QUrl::fromLocalFile(cue)));

    IdleProbe probe(&window);
    window.show();
    return app.exec();
}
