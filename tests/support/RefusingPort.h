#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port where nothing listens for as long as the test runs. A port found free
// and let go may be taken at once by a server of a test running beside this one; this one
// stays bound by a socket that never listens (and shares its address with none), so no
// other program can take it and every connection there is refused.
inline quint16 refusingPort()
{
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return quint16(0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(fd);
            return quint16(0);
        }
        // Held until the process ends.
        return quint16(ntohs(address.sin_port));
    }();
    return port;
}
