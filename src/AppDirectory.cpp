/*
 * Finds the directory of the executable without Qt, joins path components, and converts UTF-8 to
 * UTF-16. applicationDirectory reads the executable's own path from the platform. Outside Windows,
 * it prefers the AppImage file's location when the executable lies inside that image's mount
 * folder. It then cuts the result at the last separator with parentOf.
 */
#include "AppDirectory.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// Cuts at the last slash or backslash on either platform. It gives empty when there is none, and
// keeps a leading root, so "/tavrel" gives "/" and "/opt/app/tavrel" gives "/opt/app".
std::string parentOf(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return {};
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

#ifdef _WIN32
std::string executablePath()
{
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    // A length that fills the whole buffer is taken as a possibly truncated path and reported as
    // unknown.
    if (length == 0 || length >= 32768)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), utf8.data(), size, nullptr, nullptr);
    return utf8;
}
#else
std::string executablePath()
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and truncates silently, so a result filling the buffer counts as
    // unknown.
    if (length <= 0 || std::size_t(length) >= buffer.size())
        return {};
    buffer.resize(std::size_t(length));
    return buffer;
}

// The AppImage runtime tells where the AppImage file lies. A variable
// inherited from some other AppImage that started us does not count: only
// when this executable lies inside the mounted image folder.
std::string appImageFile(const std::string& executable)
{
    const char* image = std::getenv("APPIMAGE");
    const char* mount = std::getenv("APPDIR");
    if (!image || !*image || !mount || !*mount)
        return {};
    std::string folder = mount;
    // The trailing slash stops a mount "/tmp/.mount_ab" from matching an executable under
    // "/tmp/.mount_abc/".
    if (folder.back() != '/')
        folder += '/';
    return executable.compare(0, folder.size(), folder) == 0 ? std::string(image) : std::string();
}
#endif

} // namespace

std::string applicationDirectory()
{
    const std::string executable = executablePath();
    if (executable.empty())
        return {};
#ifndef _WIN32
    const std::string image = appImageFile(executable);
    if (!image.empty())
        return parentOf(image);
#endif
    return parentOf(executable);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/' || directory.back() == kSeparator)
        return directory + name;
    return directory + kSeparator + name;
}

std::u16string utf16FromUtf8(const std::string& utf8)
{
    // The smallest code point that each sequence length may carry: anything
    // below is an over-long form.
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u16string result;
    result.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1
            : (lead & 0xE0) == 0xC0          ? 2
            : (lead & 0xF0) == 0xE0          ? 3
            : (lead & 0xF8) == 0xF0          ? 4
                                             : 0;
        // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            result += u'\uFFFD';
            // Advancing one byte resynchronises on the next byte, so a cut-off "E2 82" yields two
            // U+FFFD.
            ++i;
            continue;
        }
        i += length;
        if (code < 0x10000) {
            result += char16_t(code);
        } else {
            // For example, U+1F600 leaves 0xF600, giving the pair 0xD83D, 0xDE00.
            code -= 0x10000;
            result += char16_t(0xD800 + (code >> 10));
            result += char16_t(0xDC00 + (code & 0x3FF));
        }
    }
    return result;
}
