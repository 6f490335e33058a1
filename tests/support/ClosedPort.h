#pragma once

#include <QByteArray>

// A loopback port that nothing listens on, for as long as this object lives.
// The socket stays bound but never listens: a connection there is refused,
// and no other test running at the same time can be given the port (one
// closed at once could be handed to another test's fake service).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    // The service's base URL on this port.
    QByteArray baseUrl() const;

private:
    int fd_ = -1;
    int port_ = 0;
};
