/*
 * A 5 ms timer on the owning thread's event loop records each turn and the longest gap between
 * turns. A separate watcher thread wakes every 100 ms and compares the clock with the last turn it
 * can see. It aborts the process once that gap passes the hang limit. The destructor sets
 * stopping_ under the mutex and wakes the watcher, so the join does not wait out the 100 ms.
 */
#include "EventLoopWatch.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Often enough to see a stall of a few milliseconds.
constexpr int kHeartbeatMs = 5;

} // namespace

EventLoopWatch::EventLoopWatch(std::chrono::milliseconds hang_limit, std::string what)
    : what_(std::move(what))
    , hang_limit_(hang_limit)
{
    clock_.start();
    connect(&heartbeat_, &QTimer::timeout, this, &EventLoopWatch::turned);
    heartbeat_.start(kHeartbeatMs);
    watcher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            stop_.wait_for(lock, std::chrono::milliseconds(100));
            // The watcher reads only the atomic last_turn_seen_, because last_turn_ and longest_
            // are written on the GUI thread.
            const qint64 idle = clock_.elapsed() - last_turn_seen_.load();
            // stopping_ is checked again after the wait, so the destructor's wake-up is never
            // taken for a hang.
            if (!stopping_ && idle > hang_limit_.count()) {
                std::fprintf(stderr, "FAIL: the event loop did not turn for %lld ms during %s\n",
                             static_cast<long long>(idle), what_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    });
}

EventLoopWatch::~EventLoopWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    watcher_.join();
}

void EventLoopWatch::reset()
{
    last_turn_ = clock_.elapsed();
    // Without this, the watcher could still measure from a turn before the reset.
    last_turn_seen_ = last_turn_;
    longest_ = 0;
}

void EventLoopWatch::turned()
{
    const qint64 now = clock_.elapsed();
    longest_ = std::max(longest_, now - last_turn_);
    last_turn_ = now;
    last_turn_seen_ = now;
}
