#include "RawHttpResponder.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace {

// Waits up to `ms` for `fd` to become readable.
bool readable(int fd, int ms)
{
    // poll also returns above zero when the peer hung up or an error is flagged; the recv that
    // follows then reports it.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0;
}

// The cast to unsigned char matters because std::tolower on a negative char is undefined.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

RawHttpResponder::RawHttpResponder(std::string reply) : reply_(std::move(reply))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // Any failing step closes the socket and throws, so a constructed object has a listening
    // socket and a known port; the backlog is 8.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 8) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("RawHttpResponder: no free loopback port");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_ and port_ are set, so serve() never sees them unset.
    thread_ = std::thread([this] { serve(); });
}

RawHttpResponder::~RawHttpResponder()
{
    // serve() and readRequest notice the flag within one 20 ms poll; the listener is closed only
    // after join, so the thread never uses a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

QString RawHttpResponder::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_);
}

void RawHttpResponder::installBaseUrl() const
{
    qputenv("OPENAI_BASE_URL", baseUrl().toUtf8());
}

void RawHttpResponder::serve()
{
    while (!stopping_) {
        // The short timeout keeps the loop from blocking in accept, so stopping_ is rechecked.
        if (!readable(listener_, 20))
            continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        if (readRequest(connection)) {
            // Counted before sending, so a request whose reply failed to send still counts.
            ++requests_;
            std::size_t sent = 0;
            // send may write only part of the reply, so this loops; MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE.
            while (sent < reply_.size()) {
                const ssize_t n =
                    ::send(connection, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            ::shutdown(connection, SHUT_WR);
            // Let the client read to the end before the connection goes.
            while (!stopping_ && readable(connection, 20)) {
                char scrap[4096];
                if (::recv(connection, scrap, sizeof scrap, 0) <= 0)
                    break;
            }
        }
        ::close(connection);
    }
}

bool RawHttpResponder::readRequest(int connection)
{
    std::string received;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = received.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = lowerCase(received.substr(0, headEnd));
                // The leading CRLF matches only a header at a line start. The 17 is the length of
                // that pattern: for a head ending in "\r\ncontent-length: 12" with headEnd 40,
                // stoul skips the space and reads 12, so wanted is 40 + 4 + 12 = 56.
                const std::size_t length = head.find("\r\ncontent-length:");
                wanted = headEnd + 4
                    + (length == std::string::npos
                           ? 0
                           : std::stoul(head.substr(length + 17)));
            }
        }
        // Without Content-Length, wanted is headEnd + 4, so the request ends at the blank line;
        // any extra bytes are ignored.
        if (headEnd != std::string::npos && received.size() >= wanted)
            return true;
        if (stopping_)
            return false;
        if (!readable(connection, 20))
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        // Zero means the peer closed before the request was complete; nothing is counted and no
        // reply is sent.
        if (n <= 0)
            return false;
        received.append(buffer, std::size_t(n));
    }
}
