#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrova::test {

// A TCP socket bound to a loopback port the system chose, and that port; -1 and 0 on failure.
inline int BindAnyLoopbackPort(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    *port = 0;
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A loopback port that refuses every connection until the test program ends: a socket bound to
// it that never listens, so no parallel test can take the port meanwhile (a port merely found
// free can be). 0 when no socket could be bound.
inline uint16_t HeldClosedPort() {
    uint16_t port = 0;
    BindAnyLoopbackPort(&port);  // the socket stays open on purpose
    return port;
}

}  // namespace kestrova::test
