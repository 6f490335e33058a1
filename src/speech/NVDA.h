#pragma once

#include <QString>

#include <cstdint>
#include <string>

// The one speech object: every spoken text goes to the screen reader through
// its controller client library, loaded at run time from the application
// directory. When the library cannot be loaded the object stays silent for
// the whole run and the program works otherwise the same.
class NVDA {
public:
    // Loads the library from the application directory.
    NVDA();
    // Loads the library from the given directory; tests use this to choose
    // between the recording stand-in and none.
    explicit NVDA(const std::string& libraryDirectory);
    NVDA(const NVDA&) = delete;
    NVDA& operator=(const NVDA&) = delete;

    // Hands the whole text to the library, each NUL in it as a space.
    void speak(const QString& message);
    void message(const QString& message);

    bool isLoaded() const { return speak_text_ != nullptr; }

    static constexpr const char* kLibraryFileName = "nvdaControllerClient64.dll";

private:
    using SpeakTextFunction = int32_t (*)(const char16_t*);

    void load(const std::string& libraryPath);

    void* dll = nullptr;  // the loaded library; never unloaded
    SpeakTextFunction speak_text_ = nullptr;
};
