// Test stand-in for the screen reader's controller library. Every text handed
// to nvdaController_speakText is appended to the file named by
// TAVREL_SPEECH_LOG as one record: the byte length of the UTF-8 text, a colon,
// the text, and a line feed. The length keeps empty texts and texts with line
// breaks exact. Without the variable, texts are dropped.
// A test in the same process can also have each text handed to a function of
// its own at the moment it is spoken (to see, say, where the focus is then).

#include "speech/bridge/utf16_to_utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
using Observer = void (*)(const char16_t* text);
Observer observer = nullptr;
} // namespace

extern "C" __attribute__((visibility("default"))) void recordingSpeech_setObserver(Observer function)
{
    observer = function;
}

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t* text)
{
    if (observer && text)
        observer(text);
    const char* path = std::getenv("TAVREL_SPEECH_LOG");
    if (!path || !*path || !text)
        return 0;
    std::FILE* file = std::fopen(path, "ab");
    if (!file)
        return 1;
    const std::string utf8 = utf16ToUtf8(text);
    std::fprintf(file, "%zu:", utf8.size());
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
    return 0;
}
