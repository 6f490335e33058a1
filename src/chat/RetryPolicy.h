#pragma once

// When a failed request to the chat service is tried again, and how long the
// client waits first. Plain logic, so that it can be checked without a
// network.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The headers of one reply; names compare without regard to case.
class ReplyHeaders {
public:
    void add(std::string name, std::string value);
    // Adds a "Name: value" line as it came in (blanks around the value and
    // the line break dropped); a line without a colon is ignored.
    void addLine(std::string_view line);
    void clear() { entries_.clear(); }
    // The value of the first header of that name.
    std::optional<std::string> value(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// How one attempt ended, as far as retrying goes.
enum class AttemptFailure {
    Status,      // a reply with a status that is not success
    Timeout,     // no answer in time
    Connection,  // the service could not be reached, or the reply broke off
};

struct RetryPolicy {
    static constexpr int kMaxRetries = 2;
    // Waits the service asks for are followed only up to this.
    static constexpr std::chrono::milliseconds kMaxServerWait{60'000};

    std::chrono::milliseconds initialWait{500};
    std::chrono::milliseconds maxWait{8'000};

    // Whether the attempt is worth repeating; the count of retries left is
    // the caller's to check. `status` and `headers` matter for Status only.
    static bool shouldRetry(AttemptFailure failure, int status, const ReplyHeaders& headers);

    // The pause before the next attempt, after `retriesMade` retries so far.
    // A wait that the reply asks for ("retry-after-ms", or "retry-after" in
    // seconds or as an HTTP date) is taken when it lies above 0 and at most
    // 60 s; otherwise initialWait doubled per retry made, at most maxWait,
    // times (1 - 0.25 * randomUnit). `randomUnit` lies in [0, 1); `now`
    // serves the HTTP date form.
    std::chrono::milliseconds waitBeforeRetry(const ReplyHeaders& headers, int retriesMade,
                                              double randomUnit,
                                              std::time_t now = std::time(nullptr)) const;

    // The wait the reply asks for, in seconds, when it gives one that can be
    // read (any value, also 0 or negative).
    static std::optional<double> requestedWaitSeconds(const ReplyHeaders& headers,
                                                      std::time_t now);
};
