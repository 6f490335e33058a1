#pragma once

// The failures a request to the chat service can end with. The caller tells
// them apart by type:
// - ServiceError: the service could not be reached, did not answer in time,
//   answered with an error status, or sent a reply too large to take. Its
//   what() is the text the user sees.
// - UnexpectedReplyError: the service answered with success, but the reply
//   is not what the program can use (not JSON, no "choices", no "data"...).
// - RequestAborted: the request was ended from another thread; nothing is
//   to be reported.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class ServiceError : public std::runtime_error {
public:
    enum class Kind { Timeout, Connection, Status, TooLarge };

    static ServiceError timeout();
    static ServiceError connection();
    // An error status; `body` is the reply body as received. A body that
    // statusErrorText() will not write out gives the too-large error.
    static ServiceError status(int status, std::string_view body);
    // A reply larger than the client takes (its body, its headers, or an
    // error body of too many values), whatever its status.
    static ServiceError tooLarge();

    Kind kind() const { return kind_; }
    // The HTTP status for Kind::Status, 0 otherwise.
    int httpStatus() const { return status_; }

private:
    ServiceError(Kind kind, int status, const std::string& text);

    Kind kind_;
    int status_;
};

class UnexpectedReplyError : public std::runtime_error {
public:
    // what() is "Unexpected reply from the service: " + reason.
    explicit UnexpectedReplyError(const std::string& reason)
        : std::runtime_error("Unexpected reply from the service: " + reason)
    {
    }
};

class RequestAborted : public std::runtime_error {
public:
    RequestAborted();
};

// The most values (elements and member values included) a JSON error body
// may hold to be written out: each costs about a hundred bytes while it is,
// so at the body limit a reply of small values would cost the process over
// a hundred MiB. A service's error body holds a handful.
constexpr std::size_t kMaxErrorBodyValues = 10'000;

// The text of an error status: "Error code: N - " and the body written out
// again as compact JSON, with its characters as themselves, when it is JSON;
// the trimmed body alone when it is not; and "Error code: N" alone when the
// body is empty. No text when the body is JSON of more than
// kMaxErrorBodyValues values.
std::optional<std::string> statusErrorText(int status, std::string_view body);
