/*
 * Decides whether a failed attempt is tried again and how long to wait first. ReplyHeaders keeps
 * name/value pairs in arrival order, and both decisions read them through its case-insensitive
 * value(). The wait comes from "retry-after-ms", then "retry-after" (a number or an HTTP date),
 * and otherwise from exponential back-off with jitter.
 */
#include "chat/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// ASCII-only folding, so header names compare the same in any locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number, read the same whatever the process locale is.
std::optional<double> parseNumber(std::string_view text)
{
    text = trimBlanks(text);
    // from_chars does not take a leading '+', so it is dropped here; a lone "+" becomes empty and
    // gives no value.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "5s" makes the whole value unreadable rather than 5.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

void ReplyHeaders::add(std::string name, std::string value)
{
    entries_.emplace_back(std::move(name), std::move(value));
}

void ReplyHeaders::addLine(std::string_view line)
{
    // "Retry-After: 3\r\n" becomes ("Retry-After", "3"); the name keeps its case.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    add(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
}

std::optional<std::string> ReplyHeaders::value(std::string_view name) const
{
    for (const auto& [entryName, entryValue] : entries_) {
        if (equalsIgnoringCase(entryName, name))
            return entryValue;
    }
    return std::nullopt;
}

bool RetryPolicy::shouldRetry(AttemptFailure failure, int status, const ReplyHeaders& headers)
{
    // Time-outs and broken connections always qualify; only the caller's retry count stops them.
    if (failure != AttemptFailure::Status)
        return true;
    // The service may say itself whether trying again can help.
    if (const auto says = headers.value("x-should-retry")) {
        // Only these exact lower-case words count; any other value falls through to the status
        // rule.
        if (*says == "true")
            return true;
        if (*says == "false")
            return false;
    }
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::optional<double> RetryPolicy::requestedWaitSeconds(const ReplyHeaders& headers,
                                                        std::time_t now)
{
    // The millisecond form wins when both are present; an unreadable one falls back to
    // "retry-after".
    if (const auto ms = headers.value("retry-after-ms")) {
        if (const auto value = parseNumber(*ms))
            return *value / 1000.0;
    }
    const auto after = headers.value("retry-after");
    if (!after)
        return std::nullopt;
    if (const auto value = parseNumber(*after))
        return *value;
    const std::string text(trimBlanks(*after));
    // A date in the past gives a negative wait, which waitBeforeRetry passes over.
    const std::time_t date = curl_getdate(text.c_str(), nullptr);
    if (date == -1)
        return std::nullopt;
    return std::difftime(date, now);
}

std::chrono::milliseconds RetryPolicy::waitBeforeRetry(const ReplyHeaders& headers,
                                                       int retriesMade, double randomUnit,
                                                       std::time_t now) const
{
    using std::chrono::milliseconds;
    if (const auto seconds = requestedWaitSeconds(headers, now)) {
        const double limit = std::chrono::duration<double>(kMaxServerWait).count();
        // A request of 1.2345 s gives ceil(1234.5) = 1235 ms; 0, negative or above 60 s uses
        // back-off instead.
        if (*seconds > 0.0 && *seconds <= limit)
            return milliseconds(static_cast<long long>(std::ceil(*seconds * 1000.0)));
    }
    const int doublings = std::clamp(retriesMade, 0, 30);
    // With 500 ms initial: one retry made gives 1000 ms; five give 16000, capped to 8000.
    const double base = std::min(static_cast<double>(initialWait.count()) * std::pow(2.0, doublings),
                                 static_cast<double>(maxWait.count()));
    // The factor lies in (0.75, 1], so jitter only shortens: randomUnit 0.5 turns 1000 ms into
    // 875.
    const double factor = 1.0 - 0.25 * std::clamp(randomUnit, 0.0, 1.0);
    return milliseconds(static_cast<long long>(std::llround(base * factor)));
}
