// Test stand-in for the screen reader's controller library. Every text handed
// to nvdaController_speakText is appended to the file named by
// TAVREL_SPEECH_LOG as one record: the byte length of the UTF-8 text, a colon,
// the text, and a line feed. The length keeps empty texts and texts with line
// breaks exact. Without the variable, texts are dropped.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string toUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t code = *p;
        if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t* text)
{
    const char* path = std::getenv("TAVREL_SPEECH_LOG");
    if (!path || !*path || !text)
        return 0;
    std::FILE* file = std::fopen(path, "ab");
    if (!file)
        return 1;
    const std::string utf8 = toUtf8(text);
    std::fprintf(file, "%zu:", utf8.size());
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
    return 0;
}
