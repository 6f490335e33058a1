// Linux stand-in for the screen reader's controller client library: exports
// nvdaController_speakText and hands each text to speech-dispatcher. When no
// speech-dispatcher can be reached it stays silent.

#include "utf16_to_utf8.h"

#include <libspeechd.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace {

std::mutex connection_mutex;
SPDConnection* connection = nullptr;
bool connection_failed = false;

SPDConnection* openConnection()
{
    if (!connection && !connection_failed) {
        connection = spd_open("tavrel", "main", nullptr, SPD_MODE_THREADED);
        connection_failed = connection == nullptr;
    }
    return connection;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t* text)
{
    if (!text)
        return 1;
    std::lock_guard<std::mutex> lock(connection_mutex);
    SPDConnection* spd = openConnection();
    if (!spd)
        return 1;
    const std::string utf8 = utf16ToUtf8(text);
    return spd_say(spd, SPD_MESSAGE, utf8.c_str()) < 0 ? 1 : 0;
}
