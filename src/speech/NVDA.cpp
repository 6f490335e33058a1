#include "speech/NVDA.h"

#include "AppDirectory.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

NVDA::NVDA()
    : NVDA(applicationDirectory())
{
}

NVDA::NVDA(const std::string& libraryDirectory)
{
    // A bare file name would make the loader search the library path; the
    // library is only ever taken from a known folder.
    if (libraryDirectory.empty()) {
        std::cout << "An error occurred in the DLL" << std::endl;
        return;
    }
    load(joinPath(libraryDirectory, kLibraryFileName));
}

void NVDA::load(const std::string& libraryPath)
{
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, libraryPath.c_str(), -1, nullptr, 0);
    std::wstring widePath(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, libraryPath.c_str(), -1, widePath.data(), size);
    // The full path only: never the search path.
    HMODULE library = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    void* entry = library ? reinterpret_cast<void*>(GetProcAddress(library, "nvdaController_speakText")) : nullptr;
#else
    // A path with a slash makes dlopen load exactly that file.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, "nvdaController_speakText") : nullptr;
#endif
    if (!library || !entry) {
        // A library without the entry point is as useless as none.
        std::cout << "An error occurred in the DLL" << std::endl;
        return;
    }
    dll = library;
    speak_text_ = reinterpret_cast<SpeakTextFunction>(entry);
}

void NVDA::speak(const QString& message)
{
    if (!speak_text_)
        return;
    // QString is UTF-16 already, but the library reads up to the first NUL:
    // a NUL inside the text (a reply may hold one) would silence the rest.
    QString text = message;
    text.replace(QChar(u'\0'), QLatin1Char(' '));
    speak_text_(reinterpret_cast<const char16_t*>(text.utf16()));
}

void NVDA::message(const QString& message)
{
    speak(message);
}
