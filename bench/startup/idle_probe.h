#pragma once

// Tells the benchmark runner when a program's window has been shown and when
// the process has come to rest afterwards, then ends the program.
//
// "Shown" is the first paint of the window. "At rest" is the last moment at
// which the process (all its threads, so also media or D-Bus threads that
// start-up set going) still used the processor noticeably, once it has then
// stayed quiet for a while. Both are written to standard output as
// CLOCK_MONOTONIC nanoseconds, which the runner compares with the moment it
// started the process. With them goes the process's private dirty memory at
// rest (KiB): the pages that are the program's alone, unlike the shared
// library pages that make up most of its resident size.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

class IdleProbe : public QObject {
public:
    // Sampling period, the processor time per period that counts as work, and
    // how long the process must stay below it to count as at rest.
    static constexpr long long kPeriodNs = 5'000'000;
    static constexpr long long kBusyCpuNs = 250'000;
    static constexpr long long kQuietNs = 300'000'000;
    static constexpr long long kGiveUpNs = 20'000'000'000;

    explicit IdleProbe(QWidget* window)
        : window_(window)
    {
        window_->installEventFilter(this);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(int(kPeriodNs / 1'000'000));
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { sample(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Paint && shown_ns_ == 0) {
            shown_ns_ = now(CLOCK_MONOTONIC);
            busy_until_ns_ = shown_ns_;
            last_cpu_ns_ = now(CLOCK_PROCESS_CPUTIME_ID);
            timer_.start();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static long long now(clockid_t clock)
    {
        timespec time{};
        clock_gettime(clock, &time);
        return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
    }

    // The sum over all mappings, as the kernel totals it; -1 when unknown.
    static long long privateDirtyKib()
    {
        std::FILE* file = std::fopen("/proc/self/smaps_rollup", "r");
        if (!file)
            return -1;
        long long kib = -1;
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "Private_Dirty: %lld kB", &kib) == 1)
                break;
        std::fclose(file);
        return kib;
    }

    void sample()
    {
        const long long wall = now(CLOCK_MONOTONIC);
        const long long cpu = now(CLOCK_PROCESS_CPUTIME_ID);
        if (cpu - last_cpu_ns_ > kBusyCpuNs)
            busy_until_ns_ = wall;
        last_cpu_ns_ = cpu;
        if (wall - busy_until_ns_ < kQuietNs && wall - shown_ns_ < kGiveUpNs)
            return;
        timer_.stop();
        std::printf("startup-probe shown=%lld idle=%lld private_dirty_kib=%lld\n", shown_ns_, busy_until_ns_,
                    privateDirtyKib());
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    QWidget* window_;
    QTimer timer_;
    long long shown_ns_ = 0;
    long long busy_until_ns_ = 0;
    long long last_cpu_ns_ = 0;
};
