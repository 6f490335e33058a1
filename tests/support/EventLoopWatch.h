#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Watches the GUI thread's event loop for as long as it lives. It measures
// how long the loop went at most without turning, which is the longest time
// the window could not have answered a key; and when the loop has not turned
// for `hang_limit`, it ends the test process with a message naming `what`,
// since a window that hangs inside one event can't fail a QTRY on its own.
// Work the test itself does on the GUI thread between two waits counts as a
// stall too.
class EventLoopWatch : public QObject {
public:
    EventLoopWatch(std::chrono::milliseconds hang_limit, std::string what);
    ~EventLoopWatch() override;

    // The longest time without a turn since construction or the last reset.
    qint64 longestStallMs() const { return longest_; }
    void reset();

private:
    void turned();

    QTimer heartbeat_;
    QElapsedTimer clock_;
    qint64 last_turn_ = 0;
    qint64 longest_ = 0;

    std::string what_;
    std::chrono::milliseconds hang_limit_;
    std::atomic<qint64> last_turn_seen_{0};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread watcher_;
};
