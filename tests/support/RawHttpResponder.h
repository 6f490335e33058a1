#pragma once

// A server on a free loopback port that answers every request with the same
// bytes, sent as they are: for replies a server library will not send, such
// as interim replies or header blocks of any size.
//
//   RawHttpResponder server("HTTP/1.1 200 OK\r\n...\r\n\r\nbody");
//   server.installBaseUrl();      // OPENAI_BASE_URL -> this server
//   ... run the client ...
//   QCOMPARE(server.requestCount(), std::size_t(1));
//
// It serves one connection at a time and closes it after the reply.

#include <QString>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

class RawHttpResponder {
public:
    explicit RawHttpResponder(std::string reply);
    ~RawHttpResponder();
    RawHttpResponder(const RawHttpResponder&) = delete;
    RawHttpResponder& operator=(const RawHttpResponder&) = delete;

    // "http://127.0.0.1:PORT/v1"
    QString baseUrl() const;
    void installBaseUrl() const;
    // Requests read in full so far.
    std::size_t requestCount() const { return requests_.load(); }

private:
    void serve();
    // Reads one request's head and body; false when the peer went away.
    bool readRequest(int connection);

    std::string reply_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> requests_{0};
    std::thread thread_;
};
