// Speech stand-in for the benchmark: remembers when the last text was handed
// over (steady clock), how many texts came, and the last text, so that the
// benchmark reads the exact moment a reply reached speech without file I/O.

#include "speech/bridge/utf16_to_utf8.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace {
std::atomic<long long> last_ns{0};
std::atomic<int> count{0};
std::mutex text_mutex;
std::string last_text;
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t* text)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    last_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    {
        std::lock_guard<std::mutex> lock(text_mutex);
        last_text = text ? utf16ToUtf8(text) : std::string();
    }
    count.fetch_add(1);
    return 0;
}

extern "C" __attribute__((visibility("default"))) long long bench_speech_last_ns()
{
    return last_ns.load();
}

extern "C" __attribute__((visibility("default"))) int bench_speech_count()
{
    return count.load();
}

// Copies the last text (UTF-8) into `buffer`; returns its full length.
extern "C" __attribute__((visibility("default"))) int bench_speech_last_text(char* buffer, int size)
{
    std::lock_guard<std::mutex> lock(text_mutex);
    const int length = static_cast<int>(last_text.size());
    if (size > 0) {
        const int copied = length < size - 1 ? length : size - 1;
        last_text.copy(buffer, static_cast<std::size_t>(copied));
        buffer[copied] = '\0';
    }
    return length;
}
