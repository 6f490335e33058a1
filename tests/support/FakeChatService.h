#pragma once

// A stand-in for the chat service: a real HTTP server on a free loopback
// port, answering from a script.
//
//   FakeChatService fake;                 // listening once constructed
//   fake.installBaseUrl();                // OPENAI_BASE_URL -> this server
//   fake.enqueue(FakeResponse::json(429, R"({"error":"slow down"})"));
//   fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("Hi")));
//   ... run the code under test ...
//   QCOMPARE(fake.requests().size(), 2u);
//   fake.requests()[0].header("authorization")    // case-insensitive
//
// POST /v1/chat/completions takes the next scripted chat response, else the
// chat default (a reply "Hello from the fake service."); GET /v1/models
// likewise from its own script and default (a few models). Any other request
// gets 404. Every request is recorded, before its answer is delayed.

#include "settings/Json.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct FakeResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Time the server waits before answering (cut short when it stops).
    std::chrono::milliseconds delay{0};
    // Close the connection instead of answering: the client gets no byte.
    bool dropConnection = false;
    // Send the body in this many pieces, `pieceInterval` apart.
    int pieces = 1;
    std::chrono::milliseconds pieceInterval{0};

    // A body made while it is sent and never held whole, for replies far
    // larger than a client should take: `body` first, then `filler` again
    // and again (blanks where a whole one no longer fits), then `bodyEnd`,
    // `generatedSize` bytes in all. Announced with a Content-Length, or sent
    // chunked without one. `pieceInterval` goes before each piece of 64 KiB,
    // the first too.
    enum class Framing { None, Length, Chunked };
    Framing generated = Framing::None;
    std::size_t generatedSize = 0;
    std::string filler = "x";
    std::string bodyEnd;
    // A chunked body of this size never ends (but see kEndlessCap).
    static constexpr std::size_t kEndless = static_cast<std::size_t>(-1);
    // Where an "endless" body stops after all, so that a client that takes
    // it whole fails its test rather than exhausting the machine.
    static constexpr std::size_t kEndlessCap = std::size_t(256) << 20;

    static FakeResponse json(int status, std::string body);
    static FakeResponse text(int status, std::string body);
    static FakeResponse empty(int status);
    static FakeResponse drop();
    // `size` bytes: `head`, filler, `tail`.
    static FakeResponse generatedBody(int status, Framing framing, std::size_t size,
                                      std::string head = {}, std::string tail = {});
    // The same with `filler` repeated between them.
    static FakeResponse repeatedBody(int status, std::size_t size, std::string head,
                                     std::string filler, std::string tail,
                                     Framing framing = Framing::Length);
    // A chat reply of exactly `size` bytes whose content is filler.
    static FakeResponse chatReplyOfSize(std::size_t size, Framing framing);
    // A model list of exactly `size` bytes: "gpt-4o", then "gpt-padded",
    // whose other member is filler.
    static FakeResponse modelsReplyOfSize(std::size_t size, Framing framing);

    FakeResponse& withHeader(std::string name, std::string value);
    FakeResponse& after(std::chrono::milliseconds wait);
    FakeResponse& inPieces(int count, std::chrono::milliseconds interval);
};

struct FakeRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
    // The body read as JSON.
    std::optional<JsonValue> json() const;
};

class FakeChatService {
public:
    FakeChatService();
    ~FakeChatService();
    FakeChatService(const FakeChatService&) = delete;
    FakeChatService& operator=(const FakeChatService&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/v1"
    QString baseUrl() const;
    // Points the chat client of this process at the fake.
    void installBaseUrl() const;

    // Chat completions: scripted answers first, then the default.
    void enqueue(FakeResponse response);
    void setDefault(FakeResponse response);
    // The model list, likewise.
    void enqueueModels(FakeResponse response);
    void setModelsDefault(FakeResponse response);

    std::vector<FakeRequest> requests() const;
    std::size_t requestCount() const;
    // True once at least `count` requests came in, false after `timeout`.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Stops the server; pending delays end at once. Called by the destructor.
    void stop();

    // A chat-completion reply whose first choice carries `content`.
    static std::string chatReplyBody(const QString& content);
    // A model-list reply with these ids, in order.
    static std::string modelsReplyBody(const QStringList& ids);

private:
    struct Script {
        std::deque<FakeResponse> queue;
        FakeResponse fallback;
    };

    void answer(Script* script, const httplib::Request& request, httplib::Response& response);
    FakeResponse nextFrom(Script* script);
    void sendGenerated(const FakeResponse& scripted, httplib::Response& response);
    // Waits unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds wait);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    Script chat_;
    Script models_;
    std::vector<FakeRequest> requests_;
};
