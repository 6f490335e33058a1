#pragma once

// How every benchmark here turns clock readings into figures: milliseconds
// between two readings, and the median of its runs; and how it reads its
// options, such as how many runs it makes.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

inline double millisecondsBetween(std::chrono::steady_clock::time_point start,
                                  std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return millisecondsBetween(start, std::chrono::steady_clock::now());
}

// The middle value; of an even count, the mean of the two middle ones.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The text after the first `name` on the command line, or nullptr.
inline const char* optionValue(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

// The number after "--runs" on the command line (at least 1), or `fallback`.
inline int runsFromArguments(int argc, char** argv, int fallback)
{
    const char* runs = optionValue(argc, argv, "--runs");
    return runs ? std::max(1, std::atoi(runs)) : fallback;
}
