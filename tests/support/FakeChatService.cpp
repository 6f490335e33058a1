/*
 * Runs an httplib server on a loopback port in its own thread. Chat-completion and model-list
 * requests are answered from two scripts: queued responses are used once each, in order, and a
 * fallback answers once the queue is empty. Any other path gets a 404. Each request is recorded
 * under one mutex before its response is chosen, and one condition variable wakes both request
 * waiters and delays that stop() cuts short. A response can be delayed, dropped by shutting its
 * socket down, sent in timed pieces, or generated from a head, a repeated filler and a tail, with
 * a length or chunked framing.
 */
#include "FakeChatService.h"

#include "chat/RetryPolicy.h"

#include <httplib.h>

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace {

// Gives -1 for any family other than IPv4 and IPv6.
int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// httplib hands a handler no socket, so the connection to cut is found among
// the process's descriptors by its two ports. Shutting it down (rather than
// closing it) leaves the descriptor to httplib, whose reply then goes
// nowhere.
void cutConnection(int localPort, int remotePort)
{
    // Every descriptor of the process is listed; those that are not connected sockets fail
    // getsockname or getpeername and are skipped.
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no digits, and the descriptor opendir itself holds.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(directory))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0
            || getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // The local port alone is shared by every connection the server accepted, so the peer port
        // picks out this one; the scan stops at the first match.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            ::shutdown(int(fd), SHUT_RDWR);
            break;
        }
    }
    closedir(directory);
}

}  // namespace

// text() builds on this and only replaces the content type.
FakeResponse FakeResponse::json(int status, std::string body)
{
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

FakeResponse FakeResponse::text(int status, std::string body)
{
    FakeResponse response = json(status, std::move(body));
    response.contentType = "text/plain; charset=utf-8";
    return response;
}

FakeResponse FakeResponse::empty(int status)
{
    return json(status, std::string());
}

// Only the flag is set, since answer() cuts the connection before it reads status, headers or
// body.
FakeResponse FakeResponse::drop()
{
    FakeResponse response;
    response.dropConnection = true;
    return response;
}

// The head travels in body and the tail in bodyEnd; sendGenerated assembles the whole size bytes
// from them at send time.
FakeResponse FakeResponse::generatedBody(int status, Framing framing, std::size_t size,
                                         std::string head, std::string tail)
{
    FakeResponse response = json(status, std::move(head));
    response.generated = framing;
    response.generatedSize = size;
    response.bodyEnd = std::move(tail);
    return response;
}

// The filler is repeated whole between head and tail; any gap left before the tail is spaces.
FakeResponse FakeResponse::repeatedBody(int status, std::size_t size, std::string head,
                                        std::string filler, std::string tail, Framing framing)
{
    FakeResponse response =
        generatedBody(status, framing, size, std::move(head), std::move(tail));
    response.filler = std::move(filler);
    return response;
}

// The padding falls inside the assistant's content string, so the reply stays valid JSON. size
// counts the head and tail too.
FakeResponse FakeResponse::chatReplyOfSize(std::size_t size, Framing framing)
{
    return generatedBody(200, framing, size,
                         R"({"choices":[{"message":{"role":"assistant","content":")", R"("}}]})");
}

// Here the padding fills the string field of a second model, after a real model id.
FakeResponse FakeResponse::modelsReplyOfSize(std::size_t size, Framing framing)
{
    return generatedBody(200, framing, size,
                         R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"gpt-padded","padding":")",
                         R"("}]})");
}

// Returns the response itself so calls chain onto a factory.
FakeResponse& FakeResponse::withHeader(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeResponse& FakeResponse::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeResponse& FakeResponse::inPieces(int count, std::chrono::milliseconds interval)
{
    pieces = count;
    pieceInterval = interval;
    return *this;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    // The client's own header lookup: names compare without regard to case.
    ReplyHeaders lookup;
    for (const auto& [entryName, value] : headers)
        lookup.add(entryName, value);
    return lookup.value(name);
}

std::optional<JsonValue> FakeRequest::json() const
{
    return parseJson(body);
}

FakeChatService::FakeChatService() : server_(std::make_unique<httplib::Server>())
{
    // A client that hangs up mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // These fallbacks answer whenever a script's queue is empty; setDefault and setModelsDefault
    // replace them.
    chat_.fallback = FakeResponse::json(200, chatReplyBody("Hello from the fake service."));
    models_.fallback = FakeResponse::json(
        200, modelsReplyBody({"gpt-3.5-turbo", "whisper-1", "gpt-4o", "dall-e-3"}));

    // Each route binds one script to answer().
    auto route = [this](Script* script) {
        return [this, script](const httplib::Request& request, httplib::Response& response) {
            answer(script, request, response);
        };
    };
    server_->Post("/v1/chat/completions", route(&chat_));
    server_->Get("/v1/models", route(&models_));
    const char* anyPath = ".*";
    // The catch-all pattern comes after the two scripted paths, so they are matched first. Its
    // null script makes nextFrom give the 404.
    server_->Get(anyPath, route(nullptr));
    server_->Post(anyPath, route(nullptr));
    server_->Put(anyPath, route(nullptr));
    server_->Patch(anyPath, route(nullptr));
    server_->Delete(anyPath, route(nullptr));

    // bind_to_any_port gives the chosen port, and a non-positive value when none was bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("FakeChatService: no free loopback port");
    // listen_after_bind blocks until stop(), so it runs on its own thread; the loop below waits up
    // to 10 s until the server reports running.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The thread is joined before the throw, because a joinable std::thread destroyed by
            // the unwinding would end the process.
            stop();
            throw std::runtime_error("FakeChatService: the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeChatService::~FakeChatService()
{
    stop();
}

void FakeChatService::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Waking every pause with stopping_ set lets handlers in a delay return at once, so
        // server_->stop() and the join do not wait them out.
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

QString FakeChatService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_);
}

void FakeChatService::installBaseUrl() const
{
    qputenv("OPENAI_BASE_URL", baseUrl().toUtf8());
}

// Queued chat responses are used once each, in order, before the fallback answers again.
void FakeChatService::enqueue(FakeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chat_.queue.push_back(std::move(response));
}

void FakeChatService::setDefault(FakeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    chat_.fallback = std::move(response);
}

void FakeChatService::enqueueModels(FakeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    models_.queue.push_back(std::move(response));
}

void FakeChatService::setModelsDefault(FakeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    models_.fallback = std::move(response);
}

std::vector<FakeRequest> FakeChatService::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t FakeChatService::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool FakeChatService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // changed_ is notified after each recorded request and on stop. This returns false when fewer
    // than count have arrived by the timeout.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Runs with mutex_ held. An empty queue returns a copy of the fallback, which stays in place for
// later requests.
FakeResponse FakeChatService::nextFrom(Script* script)
{
    if (!script) {
        return FakeResponse::json(
            404, R"({"error":{"message":"Unknown request.","type":"invalid_request_error"}})");
    }
    if (script->queue.empty())
        return script->fallback;
    FakeResponse next = std::move(script->queue.front());
    script->queue.pop_front();
    return next;
}

void FakeChatService::answer(Script* script, const httplib::Request& request,
                             httplib::Response& response)
{
    FakeResponse scripted;
    {
        // Recording and choosing share one lock, so the nth entry of requests_ got the nth
        // response taken from its queue.
        std::unique_lock<std::mutex> lock(mutex_);
        FakeRequest record{request.method, request.path, {}, request.body};
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(name, value);
        requests_.push_back(std::move(record));
        scripted = nextFrom(script);
        changed_.notify_all();
    }
    // The delay is waited out after the lock is released, so other requests are still recorded
    // meanwhile; stop() ends it early.
    pause(scripted.delay);
    // A dropped request gets no status, headers or body; the client sees its connection end.
    if (scripted.dropConnection) {
        cutConnection(request.local_port, request.remote_port);
        return;
    }
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers)
        response.set_header(name.c_str(), value);
    if (scripted.generated != FakeResponse::Framing::None) {
        sendGenerated(scripted, response);
        return;
    }
    // An empty body leaves just the status and headers.
    if (scripted.body.empty())
        return;
    if (scripted.pieces <= 1) {
        response.set_content(scripted.body, scripted.contentType.c_str());
        return;
    }
    // Ceiling division. For example, a 10-byte body in 3 pieces gives pieceSize 4, sent as 4, 4
    // and 2 bytes.
    const std::size_t pieceSize =
        (scripted.body.size() + std::size_t(scripted.pieces) - 1) / std::size_t(scripted.pieces);
    // httplib calls the provider with growing offsets until the whole body is out. Every call
    // after the first waits the interval, and returning false once stop() has begun aborts the
    // reply.
    response.set_content_provider(
        scripted.body.size(), scripted.contentType,
        [this, body = scripted.body, pieceSize, interval = scripted.pieceInterval](
            std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0 && !pause(interval))
                return false;
            // Only the last piece can be shorter than pieceSize.
            const std::size_t size = std::min(pieceSize, body.size() - offset);
            return sink.write(body.data() + offset, size);
        });
}

void FakeChatService::sendGenerated(const FakeResponse& scripted, httplib::Response& response)
{
    // A requested size above kEndlessCap is cut to it, which bounds every generated reply.
    const std::size_t size = std::min(scripted.generatedSize, FakeResponse::kEndlessCap);
    // Writes the bytes from `offset` on, one piece at a time.
    // The headers are out before the first piece, which waits too.
    auto writePiece = [this, head = scripted.body, tail = scripted.bodyEnd,
                       filler = scripted.filler, size, interval = scripted.pieceInterval](
                          std::size_t offset, httplib::DataSink& sink) {
        // Pieces are 64 KiB, or less for the last one.
        constexpr std::size_t kPiece = 64 * 1024;
        if (!pause(interval))
            return false;
        const std::size_t length = std::min(kPiece, size - offset);
        // One buffer per server thread, so a long body costs no memory
        // beyond it in this process, which the tests measure.
        thread_local std::string piece;
        piece.resize(length);
        // The tail starts at offset size minus its length, or at zero when the tail is longer than
        // size.
        const std::size_t tailStart = size - std::min(tail.size(), size);
        // The filler ends after a whole number of repeats, and the gap up to the tail is spaces.
        // For example, with a 5-byte head, size 20, a 3-byte tail and a 5-byte filler: tailStart
        // 17, fillerEnd = 5 + 12/5*5 = 15, so bytes 15 and 16 are spaces.
        const std::size_t fillerEnd = tailStart < head.size() ? head.size()
            : head.size() + (tailStart - head.size()) / filler.size() * filler.size();
        // The head is checked first, so where head and tail overlap in a short size, the head's
        // bytes win.
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t at = offset + i;
            if (at < head.size())
                piece[i] = head[at];
            else if (at >= tailStart)
                piece[i] = tail[at - tailStart];
            else if (at < fillerEnd)
                piece[i] = filler[(at - head.size()) % filler.size()];
            else
                piece[i] = ' ';
        }
        return sink.write(piece.data(), piece.size());
    };
    // With Length framing the size is announced up front; otherwise the body is chunked.
    if (scripted.generated == FakeResponse::Framing::Length) {
        response.set_content_provider(
            size, scripted.contentType,
            [writePiece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return writePiece(offset, sink);
            });
        return;
    }
    response.set_chunked_content_provider(
        scripted.contentType, [writePiece, size](std::size_t offset, httplib::DataSink& sink) {
            // The chunked provider is called once more after the last byte; sink.done() ends the
            // body there.
            if (offset >= size) {
                sink.done();
                return true;
            }
            return writePiece(offset, sink);
        });
}

// Returns false once stop() has begun, before or during the wait. A zero wait only checks the
// flag.
bool FakeChatService::pause(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait.count() > 0)
        changed_.wait_for(lock, wait, [this] { return stopping_; });
    return !stopping_;
}

// Compact JSON of a one-choice completion whose assistant message is content; every other field is
// fixed.
std::string FakeChatService::chatReplyBody(const QString& content)
{
    const JsonValue message(JsonValue::Object{
        {"role", JsonValue("assistant")},
        {"content", JsonValue(content.toStdString())},
    });
    const JsonValue choice(JsonValue::Object{
        {"index", JsonValue(0)},
        {"message", message},
        {"finish_reason", JsonValue("stop")},
    });
    const JsonValue reply(JsonValue::Object{
        {"id", JsonValue("chatcmpl-fake")},
        {"object", JsonValue("chat.completion")},
        {"created", JsonValue(1700000000)},
        {"model", JsonValue("gpt-3.5-turbo")},
        {"choices", JsonValue(JsonValue::Array{choice})},
        {"usage", JsonValue(JsonValue::Object{{"prompt_tokens", JsonValue(1)},
                                              {"completion_tokens", JsonValue(1)},
                                              {"total_tokens", JsonValue(2)}})},
    });
    return writeJson(reply, JsonStyle::Compact);
}

// One model entry per id, in the given order, each with the same fixed fields.
std::string FakeChatService::modelsReplyBody(const QStringList& ids)
{
    JsonValue::Array data;
    for (const QString& id : ids) {
        data.emplace_back(JsonValue::Object{
            {"id", JsonValue(id.toStdString())},
            {"object", JsonValue("model")},
            {"created", JsonValue(1700000000)},
            {"owned_by", JsonValue("system")},
        });
    }
    const JsonValue reply(JsonValue::Object{
        {"object", JsonValue("list")},
        {"data", JsonValue(std::move(data))},
    });
    return writeJson(reply, JsonStyle::Compact);
}
