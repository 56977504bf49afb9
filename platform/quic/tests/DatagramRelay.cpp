#include "platform/quic/tests/DatagramRelay.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillmoor::testing {
namespace {

constexpr std::size_t largestDatagram = 65'536;

int loopbackSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("relay socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("relay bind: ") + std::strerror(errno));
    }
    // A bulk transfer arrives faster than one thread passes it on; what overflows is lost like on any path.
    const int bufferBytes = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    return fd;
}

} // namespace

DatagramRelay::DatagramRelay(std::uint16_t serverPort) : buffer_(largestDatagram) {
    clientSide_ = loopbackSocket();
    serverSide_ = loopbackSocket();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(clientSide_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
    thread_ = std::thread([this] { run(); });
}

DatagramRelay::~DatagramRelay() {
    stopping_ = true;
    thread_.join();
    ::close(clientSide_);
    ::close(serverSide_);
}

std::vector<std::size_t> DatagramRelay::clientDatagramSizes() const {
    std::lock_guard guard(lock_);
    return sizes_;
}

void DatagramRelay::run() {
    pollfd sides[2] = {{clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
    while (!stopping_) {
        // Wakes now and then only to notice the end of the test.
        if (::poll(sides, 2, 20) <= 0) continue;
        if (sides[0].revents & POLLIN) forwardFromClient();
        if (sides[1].revents & POLLIN) forwardFromServer();
    }
}

void DatagramRelay::forwardFromClient() {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(clientSide_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return;
    {
        std::lock_guard guard(lock_);
        sizes_.push_back(static_cast<std::size_t>(n));
    }
    client_ = from;
    clientKnown_ = true;
    ::sendto(serverSide_, buffer_.data(), static_cast<std::size_t>(n), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
}

void DatagramRelay::forwardFromServer() {
    const ssize_t n = ::recv(serverSide_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 || !clientKnown_) return;
    ::sendto(clientSide_, buffer_.data(), static_cast<std::size_t>(n), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
}

} // namespace quillmoor::testing
