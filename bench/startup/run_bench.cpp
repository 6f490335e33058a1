// Starts three programs that carry the idle probe in turns, each a number of
// times, and compares the first with the other two: the time from starting
// the process to its window's first paint and to rest, the processor time of
// the whole run, the peak resident memory that the kernel reports for the
// process, and its private dirty memory at rest. The second program is the
// floor, which the targets are set against; the third is the bare one-button
// window, shown for comparison with no target.
//
// Usage: startup_bench <program> <floor> <bare window> <working directory> [runs]
//
// STARTUP_BENCH_LABEL names the run in each row (e.g. "offscreen, warm").
// STARTUP_BENCH_REGISTRY=cold gives every start an empty GStreamer plug-in
// registry, as on the first start after installing or after a system update
// (the media framework then scans its plug-ins); warm (the default) lets all
// starts share one registry that the unmeasured first start fills.

#include "../common/Timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Sample {
    double shown_ms = 0;
    double idle_ms = 0;
    double peak_mib = 0;
    double cpu_ms = 0;
    double private_dirty_mib = 0;
};

long long monotonicNs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(2);
}

Sample runOnce(const std::string& program, const std::string& workingDirectory, const std::string& registry)
{
    int out[2];
    if (pipe(out) != 0)
        fail("pipe: " + std::string(std::strerror(errno)));
    const long long started = monotonicNs();
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Qt's and GStreamer's warnings are of no interest here.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
        setenv("GST_REGISTRY", registry.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(out[0]);

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail("wait4: " + std::string(std::strerror(errno)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(program + " did not end normally (status " + std::to_string(status) + "); it wrote: " + output);

    const size_t at = output.find("startup-probe shown=");
    long long shown = 0;
    long long idle = 0;
    long long privateDirty = -1;
    if (at == std::string::npos
        || std::sscanf(output.c_str() + at, "startup-probe shown=%lld idle=%lld private_dirty_kib=%lld", &shown,
                       &idle, &privateDirty)
            != 3
        || privateDirty < 0)
        fail(program + " reported nothing; it wrote: " + output);

    Sample sample;
    sample.shown_ms = double(shown - started) / 1e6;
    sample.idle_ms = double(idle - started) / 1e6;
    sample.peak_mib = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    sample.private_dirty_mib = double(privateDirty) / 1024.0;
    sample.cpu_ms = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return sample;
}

template <typename Field>
double medianOf(const std::vector<Sample>& samples, Field field)
{
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(sample.*field);
    return median(values);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5)
        fail("usage: startup_bench <program> <floor> <bare window> <working directory> [runs]");
    // The programs start in the working directory, so their paths must not
    // depend on ours.
    const auto absolute = [](const char* path) {
        char* resolved = realpath(path, nullptr);
        if (!resolved)
            fail(std::string(path) + ": " + std::strerror(errno));
        const std::string result = resolved;
        std::free(resolved);
        return result;
    };
    const std::string programs[] = {absolute(argv[1]), absolute(argv[2]), absolute(argv[3])};
    const std::string workingDirectory = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 31;
    if (runs < 1)
        fail("runs must be at least 1");

    const char* mode = std::getenv("STARTUP_BENCH_REGISTRY");
    const bool coldRegistry = mode && std::string(mode) == "cold";
    if (mode && !coldRegistry && std::string(mode) != "warm")
        fail("STARTUP_BENCH_REGISTRY must be cold or warm");
    const char* labelVariable = std::getenv("STARTUP_BENCH_LABEL");
    const std::string label = labelVariable && *labelVariable ? std::string(labelVariable) + ": " : std::string();

    // The registries live in a folder of the run's own, so that neither the
    // user's cache nor an earlier run decides what "warm" and "cold" mean.
    std::string registries = "/tmp/startup-bench-XXXXXX";
    if (!mkdtemp(registries.data()))
        fail("mkdtemp: " + std::string(std::strerror(errno)));
    const std::string warmRegistry = registries + "/warm.bin";
    int coldStarts = 0;
    const auto start = [&](const std::string& which) {
        if (!coldRegistry)
            return runOnce(which, workingDirectory, warmRegistry);
        const std::string fresh = registries + "/cold-" + std::to_string(++coldStarts) + ".bin";
        const Sample sample = runOnce(which, workingDirectory, fresh);
        unlink(fresh.c_str());
        return sample;
    };

    // One unmeasured start each fills the page cache (and the warm
    // registry); then the programs take turns, so that a change in the
    // machine's load hits all alike, and which one starts a round turns from
    // round to round, so that none always follows the same one.
    constexpr int kPrograms = 3;
    for (const std::string& program : programs)
        start(program);
    std::vector<Sample> samples[kPrograms];
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < kPrograms; ++p) {
            const int which = (p + i) % kPrograms;
            samples[which].push_back(start(programs[which]));
        }
    }
    unlink(warmRegistry.c_str());
    rmdir(registries.c_str());

    struct Row {
        const char* measure;
        double Sample::*field;
        const char* unit;
        int baseline;  // 1: the floor, 2: the bare window
        double limit;  // 0: no target
    };
    const Row rows[] = {
        {"start-up to window shown", &Sample::shown_ms, "ms", 1, 0},
        {"start-up to shown and idle", &Sample::idle_ms, "ms", 1, 1.1},
        {"CPU time, all threads, whole run", &Sample::cpu_ms, "ms", 1, 0},
        {"peak memory (max RSS)", &Sample::peak_mib, "MiB", 1, 1.05},
        {"private dirty memory at rest", &Sample::private_dirty_mib, "MiB", 1, 0},
        {"start-up to shown and idle, bare window", &Sample::idle_ms, "ms", 2, 0},
        {"peak memory (max RSS), bare window", &Sample::peak_mib, "MiB", 2, 0},
    };

    std::printf("Median of %d runs each, QT_QPA_PLATFORM=%s, %s media plug-in registry\n", runs,
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "(unset)",
                coldRegistry ? "an empty (cold)" : "a filled (warm)");
    std::printf("%-76s %12s %12s %8s %9s  %s\n", "measure", "tavrel", "baseline", "ratio", "target", "");
    bool met = true;
    for (const Row& row : rows) {
        const double ours = medianOf(samples[0], row.field);
        const double theirs = medianOf(samples[row.baseline], row.field);
        const double ratio = ours / theirs;
        std::string target = "-";
        const char* verdict = "";
        if (row.limit > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "<= %gx", row.limit);
            target = text;
            verdict = ratio <= row.limit ? "met" : "MISSED";
            met = met && ratio <= row.limit;
        }
        const std::string name = label + row.measure;
        std::printf("%-76s %9.1f %-3s %8.1f %-3s %7.2fx %9s  %s\n", name.c_str(), ours, row.unit, theirs, row.unit,
                    ratio, target.c_str(), verdict);
    }
    std::printf("baselines: the floor (one-button window with the media player and its cue, the speech library,\n"
                "libcurl and QtKeychain); the rows marked \"bare window\": the one-button window alone\n");
    return met ? 0 : 1;
}
