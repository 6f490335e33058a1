// Times single calls of nvdaController_speakText as the caller sees them.
//
// The bridge hands each text to a thread of its own, which says it to
// speech-dispatcher (here a fake one). What a call costs its caller is
// therefore mostly the wake-up of that thread, and on this virtual machine
// the price of a wake-up depends on where the scheduler puts the woken
// thread: a call takes about 2 us or about 25 us, from run to run, with the
// same code. A baseline without a thread (the recording stand-in of the
// tests appends to a file on the caller's thread) cannot tell what the
// bridge itself adds.
//
// The floor is the least hand-off of the same kind: the same text
// conversion, a mutex, a queue and a condition variable, and a thread that
// says each text through libspeechd on a connection of its own to the same
// fake. The bridge, the floor and the stand-in are called in turn, so that
// all meet the same machine; after a call of the bridge or the floor the
// benchmark waits until the text has reached the fake and a moment more, so
// every call meets an empty queue and a waiting thread, as the program's
// calls do (a few texts per key press).
//
// Twice: first with the threads spread over the processors as the scheduler
// likes (the wake-up's cost swings, equally for both: a row with no target),
// then with every thread of the process on one processor, where the woken
// thread waits for the caller's turn to end, so that a call costs what it
// does itself; that row has the target.
//
//   speech_bridge_bench [--calls N]

#include "FakeSpeechDispatcher.h"
#include "speech/bridge/utf16_to_utf8.h"

#include "../common/Timing.h"

#include <libspeechd.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// The floor: a text queue with one speaking thread, and nothing more.
class HandOff {
public:
    HandOff()
    {
        std::thread([this] { speak(); }).detach();
    }

    void call(const char16_t* text)
    {
        std::string utf8 = utf16ToUtf8(text);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(std::move(utf8));
        }
        queued_.notify_one();
    }

private:
    void speak()
    {
        SPDConnection* connection = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return !texts_.empty(); });
            const std::string text = std::move(texts_.front());
            texts_.pop_front();
            lock.unlock();
            if (!connection)
                connection = spd_open("tavrel-bench", "floor", nullptr, SPD_MODE_SINGLE);
            if (connection)
                spd_say(connection, SPD_MESSAGE, text.c_str());
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> texts_;
};

double microsecondsOf(const std::function<void()>& call)
{
    const Clock::time_point start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Gives every thread of this process the processors of `set`.
void placeEveryThread(const cpu_set_t& set)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        std::perror("/proc/self/task");
        std::exit(1);
    }
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] != '.' && sched_setaffinity(std::atoi(task->d_name), sizeof set, &set) != 0) {
            std::perror("sched_setaffinity");
            std::exit(1);
        }
    }
    closedir(tasks);
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char* argv[])
{
    const char* const calls_value = optionValue(argc, argv, "--calls");
    const int calls = calls_value ? std::max(1, std::atoi(calls_value)) : 5000;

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
    // Read by the libraries: the bridge and the floor when they connect, the
    // stand-in on each call. The machine's own speech daemon is never started.
    setenv("SPEECHD_ADDRESS", service.address().c_str(), 1);
    setenv("SPEECHD_CMD", "/bin/false", 1);
    setenv("TAVREL_SPEECH_LOG", logPath.c_str(), 1);
    const SpeakText bridge = load(BRIDGE_PATH);
    const SpeakText recording = load(RECORDING_PATH);
    // Never destroyed: its thread waits on it until the process ends.
    HandOff& floor = *new HandOff;

    const std::u16string text = u"Model set to gpt-4o";
    size_t received = 0;
    // A call of a speaking thread's hand-off, then the wait until the fake
    // has the text and the thread has read the answer.
    const auto handOff = [&](const std::function<void(const char16_t*)>& call) {
        const double elapsed = microsecondsOf([&] { call(text.c_str()); });
        if (!service.waitForTexts(++received, 10000)) {
            std::fprintf(stderr, "text %zu did not reach the fake speech-dispatcher\n", received);
            std::exit(1);
        }
        usleep(300);
        return elapsed;
    };
    struct Times {
        std::vector<double> bridge;
        std::vector<double> floor;
        std::vector<double> recording;
    };
    // The order turns from round to round, so that none always follows the
    // same one; the first rounds warm up the threads, the connections and
    // the caches.
    const auto measure = [&](int rounds) {
        Times times;
        const std::vector<std::function<void()>> measures = {
            [&] { times.bridge.push_back(handOff(bridge)); },
            [&] { times.floor.push_back(handOff([&](const char16_t* t) { floor.call(t); })); },
            [&] { times.recording.push_back(microsecondsOf([&] { recording(text.c_str()); })); },
        };
        for (int i = 0; i < rounds; ++i) {
            for (size_t m = 0; m < measures.size(); ++m)
                measures[(m + size_t(i)) % measures.size()]();
        }
        return times;
    };
    const int warmUp = 100;
    cpu_set_t everywhere;
    if (sched_getaffinity(0, sizeof everywhere, &everywhere) != 0) {
        std::perror("sched_getaffinity");
        return 1;
    }
    measure(warmUp);
    const Times spread = measure(calls);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    placeEveryThread(one);
    measure(warmUp);
    const Times together = measure(calls);
    placeEveryThread(everywhere);
    service.stop();
    unlink(logPath.c_str());
    rmdir(folder);

    const double target = 1.2;
    const double ratio = median(together.bridge) / median(together.floor);
    std::printf("One call as its caller sees it, median of %d calls each\n", calls);
    std::printf("%-44s %12s %12s %8s %8s  %s\n", "measure", "value", "baseline", "ratio", "target", "result");
    std::printf("%-44s %9.2f us %9.2f us %7.2fx %8s  %s\n", "speech_bridge_call_one_processor",
                median(together.bridge), median(together.floor), ratio, "<=1.2x", ratio <= target ? "met" : "MISSED");
    std::printf("%-44s %9.2f us %9.2f us %7.2fx %8s  %s\n", "speech_bridge_call_spread", median(spread.bridge),
                median(spread.floor), median(spread.bridge) / median(spread.floor), "-", "");
    std::printf("%-44s %9.2f us %9.2f us %7.2fx %8s  %s\n", "speech_bridge_call_one_processor_vs_stand_in",
                median(together.bridge), median(together.recording),
                median(together.bridge) / median(together.recording), "-", "");
    std::printf("baselines: the least hand-off to a speaking thread (first two rows); the recording stand-in\n");
    for (const auto& [name, times] : {std::pair<const char*, const Times&>{"one processor", together},
                                     std::pair<const char*, const Times&>{"spread", spread}}) {
        std::printf("%s: p10 / p90 / p99: bridge %.2f / %.2f / %.2f us, floor %.2f / %.2f / %.2f us\n", name,
                    percentile(times.bridge, 0.1), percentile(times.bridge, 0.9), percentile(times.bridge, 0.99),
                    percentile(times.floor, 0.1), percentile(times.floor, 0.9), percentile(times.floor, 0.99));
    }
    return 0;
}
