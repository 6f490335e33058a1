/*
 * Runs a fake speech daemon on its own thread: start() binds a Unix stream socket and opens a wake
 * pipe, then serve() polls the pipe, the listener and every client, splits each client's input
 * into CRLF lines and answers them through handleLine(). stop() and release() reach the serving
 * thread only through one-byte commands on that pipe, so the client list belongs to serve() alone.
 * The received texts, the unexpected lines, the accept count and held_ are shared under mutex_,
 * and received_ wakes waitForTexts().
 */
#include "FakeSpeechDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so this returns false rather than matching
    // a part.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string upperCase(std::string text)
{
    // The cast to unsigned char keeps bytes above 127, as in UTF-8, out of the negative range that
    // toupper does not accept.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL means a peer that has closed makes send fail with EPIPE instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // On an error or a zero-byte send the rest of the reply is dropped without notice.
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

} // namespace

namespace {
// The bytes written to the wake pipe: serve() ends on kStop or a failed read, and on kRelease it
// handles the input each client has buffered.
const char kStop = 's';
const char kRelease = 'r';
} // namespace

// held_ starts true only for AnsweringWhenReleased, so handleInput() keeps lines buffered until
// release().
FakeSpeechDispatcher::FakeSpeechDispatcher(std::string socketPath, Behaviour behaviour)
    : path_(std::move(socketPath)), behaviour_(behaviour), held_(behaviour == Behaviour::AnsweringWhenReleased)
{
}

FakeSpeechDispatcher::~FakeSpeechDispatcher()
{
    stop();
}

std::string FakeSpeechDispatcher::start()
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of exactly sizeof(sun_path) bytes is
    // refused too.
    if (path_.size() >= sizeof(address.sun_path))
        return "socket path too long: " + path_;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        // errno is read before stop(), whose close and unlink calls may change it.
        const std::string why = std::strerror(errno);
        stop();
        return "cannot listen on " + path_ + ": " + why;
    }
    // The thread starts only once every descriptor is open, since serve() polls them without
    // checking.
    thread_ = std::thread(&FakeSpeechDispatcher::serve, this);
    return {};
}

void FakeSpeechDispatcher::stop()
{
    if (thread_.joinable()) {
        // Retries on EINTR so that the stop byte is written, and join() then waits for serve() to
        // close its clients.
        while (::write(wakePipe_[1], &kStop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // Each descriptor is set back to -1, so a second stop() closes nothing twice and start() can
    // open them again.
    for (int* fd : {&listener_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    ::unlink(path_.c_str());
}

void FakeSpeechDispatcher::release()
{
    {
        // held_ is cleared before the wake byte, so the handleInput() calls that the byte triggers
        // see the release.
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    if (thread_.joinable()) {
        while (::write(wakePipe_[1], &kRelease, 1) < 0 && errno == EINTR) {
        }
    }
}

bool FakeSpeechDispatcher::handleInput(Client& client)
{
    {
        // While held, input stays buffered whole, to be handled when the release byte wakes
        // serve().
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_)
            return true;
    }
    size_t end;
    // Only complete lines are taken: from "SPEAK\r\nhel" it handles SPEAK and keeps "hel" for the
    // next read.
    while ((end = client.input.find("\r\n")) != std::string::npos) {
        const std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 2);
        if (!handleLine(client, line))
            return false;
    }
    return true;
}

void FakeSpeechDispatcher::serve()
{
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each turn: index 0 is the pipe, 1 the listener, then the clients in order, so
        // watched[i] matches clients[i - 2]; a client accepted in this turn is polled from the
        // next.
        std::vector<pollfd> watched = {{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Client& client : clients)
            watched.push_back({client.fd, POLLIN, 0});
        // No timeout: only the pipe, the listener or a client wakes the loop.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents) {
            char command = kStop;
            if (::read(wakePipe_[0], &command, 1) != 1 || command == kStop)
                break;
            for (Client& client : clients) {
                if (!handleInput(client)) {
                    ::close(client.fd);
                    client.fd = -1;
                }
            }
        }
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, {}, false, {}});
                std::lock_guard<std::mutex> lock(mutex_);
                ++accepted_;
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents || clients[i - 2].fd < 0)
                continue;
            Client& client = clients[i - 2];
            char buffer[65536];
            const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
            // Zero bytes (end of stream) or an error other than EINTR closes the client.
            bool open = n > 0 || (n < 0 && errno == EINTR);
            // NeverAnswering throws away what it reads but keeps the connection open.
            if (n > 0 && behaviour_ != Behaviour::NeverAnswering) {
                client.input.append(buffer, size_t(n));
                open = handleInput(client);
            }
            if (!open) {
                ::close(client.fd);
                client.fd = -1;
            }
        }
        // Closed clients are removed only after the index loop, so indices into watched stay
        // aligned with clients.
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                      clients.end());
    }
    for (const Client& client : clients)
        ::close(client.fd);
}

bool FakeSpeechDispatcher::handleLine(Client& client, const std::string& line)
{
    // Between SPEAK and a lone "." every line is message text.
    if (client.receivingText) {
        if (line != ".") {
            // A text line that starts with a dot comes with the dot doubled.
            client.textLines.push_back(startsWith(line, "..") ? line.substr(1) : line);
            return true;
        }
        std::string text;
        for (size_t i = 0; i < client.textLines.size(); ++i)
            text += (i ? "\r\n" : "") + client.textLines[i];
        client.receivingText = false;
        client.textLines.clear();
        size_t id;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
            // The id is the text's 1-based position among all texts received, from any client.
            id = texts_.size();
        }
        received_.notify_all();
        sendAll(client.fd, "225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n");
        return true;
    }

    // Commands match case-insensitively, but unexpected_ keeps each line as it was sent.
    const std::string command = upperCase(line);
    if (startsWith(command, "SET SELF CLIENT_NAME ")) {
        sendAll(client.fd, "208 OK CLIENT NAME SET\r\n");
        return true;
    }
    // From the greeting on it reads and drops everything, like a daemon that hangs.
    if (behaviour_ == Behaviour::SilentAfterGreeting)
        return true;
    if (startsWith(command, "SET SELF PRIORITY ")) {
        sendAll(client.fd, "203 OK PRIORITY SET\r\n");
    } else if (command == "SPEAK") {
        client.receivingText = true;
        sendAll(client.fd, "230 OK RECEIVING DATA\r\n");
    } else if (command == "QUIT") {
        sendAll(client.fd, "231 HAPPY HACKING\r\n");
        // Returning false closes the connection once the reply is sent.
        return false;
    } else {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unexpected_.push_back(line);
        }
        sendAll(client.fd, "500 ERR INVALID COMMAND\r\n");
    }
    return true;
}

std::vector<std::string> FakeSpeechDispatcher::texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

bool FakeSpeechDispatcher::waitForTexts(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on every wake and once more at the timeout, so the result is
    // true whenever `count` texts arrived.
    return received_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return texts_.size() >= count; });
}

int FakeSpeechDispatcher::connectionsAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

std::vector<std::string> FakeSpeechDispatcher::unexpectedLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_;
}
