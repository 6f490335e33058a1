// Times single calls of nvdaController_speakText as the caller sees them:
// the speech-dispatcher bridge (talking to a fake speech-dispatcher) against
// the recording stand-in (appending to a file). The two are called in turn,
// so both meet the same machine load; after each call of the bridge the test
// waits until the text has reached the fake and a moment more, so every call
// meets an empty queue and a waiting thread, as the program's calls do (a few
// texts per key press).
//
//   speech_bridge_bench [--calls N]

#include "FakeSpeechDispatcher.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using SpeakText = int32_t (*)(const char16_t*);
using Clock = std::chrono::steady_clock;

SpeakText load(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, "nvdaController_speakText") : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot use %s: %s\n", path, dlerror());
        std::exit(1);
    }
    return reinterpret_cast<SpeakText>(entry);
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char* argv[])
{
    int calls = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::max(1, std::atoi(argv[i + 1]));
    }

    char folder[] = "/tmp/speech-bridge-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string socketPath = std::string(folder) + "/speechd.sock";
    const std::string logPath = std::string(folder) + "/speech.log";
    FakeSpeechDispatcher service(socketPath);
    const std::string why = service.start();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Read by the libraries: the bridge when it connects, the stand-in on
    // each call. The machine's own speech daemon is never started.
    setenv("SPEECHD_ADDRESS", service.address().c_str(), 1);
    setenv("SPEECHD_CMD", "/bin/false", 1);
    setenv("TAVREL_SPEECH_LOG", logPath.c_str(), 1);
    const SpeakText bridge = load(BRIDGE_PATH);
    const SpeakText recording = load(RECORDING_PATH);

    const std::u16string text = u"Model set to gpt-4o";
    const int warmUp = 100;
    std::vector<double> bridgeTimes;
    std::vector<double> recordingTimes;
    for (int i = 0; i < warmUp + calls; ++i) {
        Clock::time_point start = Clock::now();
        bridge(text.c_str());
        const Clock::duration bridgeTime = Clock::now() - start;
        if (!service.waitForTexts(size_t(i + 1), 10000)) {
            std::fprintf(stderr, "text %d did not reach the fake speech-dispatcher\n", i + 1);
            return 1;
        }
        // Time to read the daemon's answer and wait for the next text again.
        usleep(300);
        start = Clock::now();
        recording(text.c_str());
        const Clock::duration recordingTime = Clock::now() - start;
        if (i >= warmUp) {
            bridgeTimes.push_back(microseconds(bridgeTime));
            recordingTimes.push_back(microseconds(recordingTime));
        }
    }
    service.stop();
    unlink(logPath.c_str());
    rmdir(folder);

    const double bridgeMedian = percentile(bridgeTimes, 0.5);
    const double recordingMedian = percentile(recordingTimes, 0.5);
    std::printf("one call, %d calls each         median      p99\n", calls);
    std::printf("speech-dispatcher bridge     %8.2f us %8.2f us\n", bridgeMedian, percentile(bridgeTimes, 0.99));
    std::printf("recording stand-in           %8.2f us %8.2f us\n", recordingMedian,
                percentile(recordingTimes, 0.99));
    // The bridge may cost its caller no more than the stand-in that only
    // appends to a file.
    std::printf("RATIO speech_bridge_call %.2f 1.0\n", bridgeMedian / recordingMedian);
    return 0;
}
