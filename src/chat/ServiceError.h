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

#include <stdexcept>
#include <string>
#include <string_view>

class ServiceError : public std::runtime_error {
public:
    enum class Kind { Timeout, Connection, Status, TooLarge };

    static ServiceError timeout();
    static ServiceError connection();
    // An error status; `body` is the reply body as received.
    static ServiceError status(int status, std::string_view body);
    // A reply whose body grew past the client's limit, whatever its status.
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
    explicit UnexpectedReplyError(const std::string& reason);
};

class RequestAborted : public std::runtime_error {
public:
    RequestAborted();
};

// The text of an error status: "Error code: N - " and the body written out
// again as compact JSON, with its characters as themselves, when it is JSON;
// the trimmed body alone when it is not; and "Error code: N" alone when the
// body is empty.
std::string statusErrorText(int status, std::string_view body);
