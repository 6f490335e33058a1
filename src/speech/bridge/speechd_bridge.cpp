// Linux stand-in for the screen reader's controller client library: exports
// nvdaController_speakText and hands each text to speech-dispatcher.
//
// A call only puts its text in a queue and returns. A thread of the library's
// own, started by the first call, connects (starting the daemon where
// libspeechd does that), speaks the texts in order, and after a failure drops
// its connection and tries again later, so that a slow, hung or missing
// speech service never holds up the caller. Texts that cannot be handed over
// are lost silently, as they would be with no speech service at all.

#include "utf16_to_utf8.h"

#include <libspeechd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The queue only grows while the service takes nothing (it hangs, or the
// connection is still being made). When it is full the oldest texts give
// way: what the program says now matters more to the listener than what it
// said long ago.
constexpr size_t kMaxQueuedTexts = 256;
constexpr size_t kMaxQueuedBytes = size_t(1) << 20;

// When the process ends, what is still queued gets this long to be handed
// over; the process never waits longer for the speech service.
constexpr auto kHandOverTimeAtExit = std::chrono::milliseconds(500);

// After a first failure the same text is tried once more at once, on a new
// connection (the daemon may just have been restarted). A text that fails
// after that is dropped, and so is every text queued until the retry delay
// has passed; the delay starts at the first one and doubles with each
// further failure in a row, up to the longest.
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(500);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(8000);

struct SpeechQueue {
    std::mutex mutex;
    std::condition_variable textQueued;
    std::condition_variable idle;
    std::deque<std::string> texts;
    size_t bytes = 0;
    // The speaking thread has taken a text and not yet handed it over.
    bool handingOver = false;
    bool threadStarted = false;

    void dropAll()
    {
        texts.clear();
        bytes = 0;
    }
};

// Never destroyed: the speaking thread may still wait on a hung service when
// the process ends, and its mutex and condition variables must outlive it.
SpeechQueue* const speechQueue = new SpeechQueue;

std::chrono::milliseconds retryDelay(int failures)
{
    if (failures <= 1)
        return std::chrono::milliseconds(0);
    return std::min(kFirstRetryDelay * (1 << std::min(failures - 2, 8)), kLongestRetryDelay);
}

void speakQueuedTexts()
{
    // A write to a connection that the daemon has closed must fail with
    // EPIPE, not end the whole program with SIGPIPE. The signal goes to the
    // writing thread, so blocking it here is enough. (A daemon started from
    // here inherits the block, which only means the same for its writes.)
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    SpeechQueue& queue = *speechQueue;
    SPDConnection* connection = nullptr;
    int failures = 0;
    Clock::time_point nextAttempt = Clock::now();

    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.handingOver = false;
        queue.idle.notify_all();
        queue.textQueued.wait(lock, [&] { return !queue.texts.empty(); });
        if (!connection && Clock::now() < nextAttempt) {
            // The service failed a moment ago: lost, as with no service.
            queue.dropAll();
            continue;
        }
        std::string text = std::move(queue.texts.front());
        queue.texts.pop_front();
        queue.bytes -= text.size();
        queue.handingOver = true;
        lock.unlock();

        // Both may wait for the daemon without bound, hence never with the
        // lock held.
        if (!connection)
            connection = spd_open("tavrel", "main", nullptr, SPD_MODE_SINGLE);
        const bool spoken = connection && spd_say(connection, SPD_MESSAGE, text.c_str()) >= 0;
        if (!spoken && connection) {
            spd_close(connection);
            connection = nullptr;
        }

        lock.lock();
        if (spoken) {
            failures = 0;
            continue;
        }
        const std::chrono::milliseconds delay = retryDelay(++failures);
        nextAttempt = Clock::now() + delay;
        if (delay.count() == 0) {
            queue.bytes += text.size();
            queue.texts.push_front(std::move(text));
        }
    }
}

// At process end (static destruction; the library is never unloaded, being
// linked with -z nodelete) what is still queued gets its bounded chance. The
// speaking thread is detached, so one blocked in the service does not hold
// up the end.
struct HandOverAtExit {
    ~HandOverAtExit()
    {
        std::unique_lock<std::mutex> lock(speechQueue->mutex);
        speechQueue->idle.wait_for(lock, kHandOverTimeAtExit, [] {
            return speechQueue->texts.empty() && !speechQueue->handingOver;
        });
    }
};

HandOverAtExit handOverAtExit;

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t nvdaController_speakText(const char16_t* text)
{
    if (!text)
        return 1;
    std::string utf8 = utf16ToUtf8(text);
    // libspeechd sends nothing for an empty text yet leaves the daemon
    // waiting for one, which would turn the next commands into spoken text.
    if (utf8.empty())
        return 0;
    SpeechQueue& queue = *speechQueue;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.threadStarted) {
            try {
                std::thread(speakQueuedTexts).detach();
                queue.threadStarted = true;
            } catch (const std::system_error&) {
                return 1;
            }
        }
        while (!queue.texts.empty()
               && (queue.texts.size() >= kMaxQueuedTexts || queue.bytes + utf8.size() > kMaxQueuedBytes)) {
            queue.bytes -= queue.texts.front().size();
            queue.texts.pop_front();
        }
        queue.bytes += utf8.size();
        queue.texts.push_back(std::move(utf8));
    }
    queue.textQueued.notify_one();
    return 0;
}
