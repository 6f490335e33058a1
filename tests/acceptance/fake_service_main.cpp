// The chat service stand-in as a process of its own, for driving the
// installed program from outside.
//
//   acceptance_fake_service --requests FILE [--port N]
//
// Listens on 127.0.0.1 (a free port unless --port is given) and prints
// "port N" on standard output once it accepts connections. Every request it
// receives is appended to FILE as one JSON line:
//   {"method": "POST", "path": "/v1/chat/completions",
//    "headers": {"authorization": "...", ...}, "body": "<raw body>"}
// (header names in lower case).
//
// It is scripted through standard input, one command a line; each command is
// answered with a line "ok" (or "error: why") once it has taken effect:
//   reply DELAY_MS TEXT        next chat answer: a reply whose content is TEXT
//   error STATUS DELAY_MS BODY next chat answer: that status with BODY
//                              (sent as JSON when it parses as JSON)
//   models ID...               the model list from now on
//   down                       the service goes away: the port refuses
//                              connections and open ones are cut
//   up                         listening again on the same port
// Chat requests beyond the script get "Hello from the fake service.".
// End of input ends the program.
//
// The HTTP side is FakeChatService; a small relay in front of it owns the
// public port, so that "down" and "up" keep the address the program under
// test was started with.

#include "FakeChatService.h"

#include "settings/Json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies bytes both ways between a client and the fake until either side
// closes; shutting down either socket from outside ends it.
void pump(int a, int b)
{
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t size = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (size <= 0 || !writeAll(fds[1 - i].fd, buffer, size))
                done = true;
        }
        if (done)
            break;
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
}

class Relay {
public:
    explicit Relay(int backendPort) : backendPort_(backendPort) {}
    ~Relay() { down(); }

    // Listens on `port` (0: any free one); returns the port, or -1.
    int up(int port)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ >= 0)
            return port_;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd, 64) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd);
            return -1;
        }
        listener_ = fd;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this, fd] { acceptLoop(fd); });
        return port_;
    }

    // Closes the port and cuts every open connection.
    void down()
    {
        std::thread acceptor;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (listener_ < 0)
                return;
            // Wakes the accept loop, which then closes the socket.
            ::shutdown(listener_, SHUT_RDWR);
            listener_ = -1;
            acceptor = std::move(acceptor_);
            for (Connection& connection : connections_) {
                ::shutdown(connection.client, SHUT_RDWR);
                ::shutdown(connection.backend, SHUT_RDWR);
            }
        }
        acceptor.join();
        std::list<Connection> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended.swap(connections_);
        }
        for (Connection& connection : ended)
            finish(connection);
    }

private:
    struct Connection {
        int client;
        int backend;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> over;
    };

    static void finish(Connection& connection)
    {
        connection.thread.join();
        ::close(connection.client);
        ::close(connection.backend);
    }

    void acceptLoop(int listener)
    {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            const int backend = connectTo(backendPort_);
            if (backend < 0) {
                ::close(client);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (listener_ != listener) {  // went down meanwhile
                ::close(client);
                ::close(backend);
                break;
            }
            // Finished relays are reaped as new ones come in.
            for (auto it = connections_.begin(); it != connections_.end();) {
                if (it->over->load()) {
                    finish(*it);
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
            auto over = std::make_shared<std::atomic<bool>>(false);
            connections_.push_back({client, backend, std::thread([client, backend, over] {
                                        pump(client, backend);
                                        over->store(true);
                                    }),
                                    over});
        }
        ::close(listener);
    }

    const int backendPort_;
    std::mutex mutex_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::list<Connection> connections_;
};

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string requestLine(const FakeRequest& request)
{
    JsonValue::Object headers;
    for (const auto& [name, value] : request.headers)
        headers.emplace_back(lowerCase(name), JsonValue(value));
    const JsonValue line(JsonValue::Object{
        {"method", JsonValue(request.method)},
        {"path", JsonValue(request.path)},
        {"headers", JsonValue(std::move(headers))},
        {"body", JsonValue(request.body)},
    });
    return writeJson(line, JsonStyle::Compact) + "\n";
}

// Appends each request to the file as it comes in.
class Recorder {
public:
    Recorder(const FakeChatService& fake, std::string path) : fake_(fake), path_(std::move(path))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Recorder()
    {
        stopping_ = true;
        thread_.join();
    }

private:
    void run()
    {
        std::size_t written = 0;
        for (;;) {
            const bool last = stopping_.load();
            fake_.waitForRequests(written + 1, std::chrono::milliseconds(50));
            const std::vector<FakeRequest> requests = fake_.requests();
            if (requests.size() > written) {
                if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
                    for (; written < requests.size(); ++written) {
                        const std::string line = requestLine(requests[written]);
                        std::fwrite(line.data(), 1, line.size(), file);
                    }
                    std::fclose(file);
                }
            }
            if (last)
                return;
        }
    }

    const FakeChatService& fake_;
    const std::string path_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string restOf(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);
    return rest;
}

// Carries out one command line; returns the answer line.
std::string command(const std::string& line, FakeChatService& fake, Relay& relay, int port)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "reply") {
        long delay = 0;
        if (!(in >> delay))
            return "error: reply DELAY_MS TEXT";
        const std::string text = restOf(in);
        fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody(QString::fromStdString(text)))
                         .after(std::chrono::milliseconds(delay)));
        return "ok";
    }
    if (verb == "error") {
        int status = 0;
        long delay = 0;
        if (!(in >> status >> delay))
            return "error: error STATUS DELAY_MS BODY";
        std::string body = restOf(in);
        FakeResponse response = parseJson(body) ? FakeResponse::json(status, std::move(body))
                                                : FakeResponse::text(status, std::move(body));
        fake.enqueue(response.after(std::chrono::milliseconds(delay)));
        return "ok";
    }
    if (verb == "models") {
        QStringList ids;
        std::string id;
        while (in >> id)
            ids << QString::fromStdString(id);
        fake.setModelsDefault(FakeResponse::json(200, FakeChatService::modelsReplyBody(ids)));
        return "ok";
    }
    if (verb == "down") {
        relay.down();
        return "ok";
    }
    if (verb == "up")
        return relay.up(port) == port ? "ok" : "error: the port is taken";
    return "error: unknown command " + verb;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string requestsPath;
    int wantedPort = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--requests")
            requestsPath = argv[i + 1];
        else if (option == "--port")
            wantedPort = std::atoi(argv[i + 1]);
    }
    if (requestsPath.empty()) {
        std::cerr << "usage: " << argv[0] << " --requests FILE [--port N]" << std::endl;
        return 2;
    }

    FakeChatService fake;
    Relay relay(fake.port());
    const int port = relay.up(wantedPort);
    if (port <= 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << wantedPort << ": " << std::strerror(errno) << std::endl;
        return 1;
    }
    {
        Recorder recorder(fake, requestsPath);
        std::cout << "port " << port << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty())
                continue;
            std::cout << command(line, fake, relay, port) << std::endl;
        }
        relay.down();
        // Pending delays end at once, so a slow answer does not hold us up.
        fake.stop();
    }
    return 0;
}
