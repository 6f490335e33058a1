// Loads a speech library as the program does (dlopen of its full path) and
// hands it the texts read from standard input, one call per line, in order.
// A line holds one text as UTF-16 code units in hexadecimal, separated by
// blanks (an empty line is the empty text), so that any UTF-16 string,
// even a lone surrogate, can be given. After each call it prints
// "returned <result>". At the end of its input it returns from main, so the
// process ends as the program does.
//
//   speech_caller <library path>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: speech_caller <library path>\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, "nvdaController_speakText") : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot use %s: %s\n", argv[1], dlerror());
        return 2;
    }
    const auto speakText = reinterpret_cast<int32_t (*)(const char16_t*)>(entry);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::u16string text;
        std::istringstream units(line);
        unsigned unit;
        while (units >> std::hex >> unit)
            text += char16_t(unit);
        std::printf("returned %d\n", int(speakText(text.c_str())));
        std::fflush(stdout);
    }
    return 0;
}
