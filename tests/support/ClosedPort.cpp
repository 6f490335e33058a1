/*
 * Binds a loopback TCP socket to a port the kernel picks and never calls listen, so connections
 * there are refused while the port stays taken until destruction.
 */
#include "ClosedPort.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ClosedPort::ClosedPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port zero, so bind picks a free port, and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        qFatal("no loopback port");
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    ::close(fd_);
}

QByteArray ClosedPort::baseUrl() const
{
    return QByteArray("http://127.0.0.1:") + QByteArray::number(port_) + "/v1";
}
