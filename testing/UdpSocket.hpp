#pragma once

// A UDP socket on the IPv4 wildcard address, as the host's listener binds one: to hold a port, or to learn a
// free one.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor::testing {

class UdpSocket {
public:
    /// Port 0 takes a free one.
    explicit UdpSocket(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        if (bound_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }

    /// A port nobody listened on a moment ago.
    static std::uint16_t freePort() { return UdpSocket().port(); }

private:
    int fd_;
    bool bound_ = false;
    std::uint16_t port_ = 0;
};

} // namespace quillmoor::testing
