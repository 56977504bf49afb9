#include "testing/UdpLinkProxy.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillmoor::testing {
namespace {

constexpr std::size_t largestDatagram = 65'536;
/// How often the thread looks up, when nothing is due, to notice the proxy's end.
constexpr auto idleWait = std::chrono::milliseconds(20);
/// Datagrams read from one socket before the others get their turn.
constexpr int readsPerTurn = 64;

int loopbackSocket(in_addr_t bound = htonl(INADDR_LOOPBACK)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("link socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = bound;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("link bind: ") + std::strerror(error));
    }
    // The link's own queue decides what is dropped, not the socket's: bursts wait in the kernel until read.
    const int bufferBytes = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    return fd;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

UdpLinkProxy::Shape UdpLinkProxy::Shape::withRoundTrip(std::chrono::microseconds roundTrip) {
    Shape shape;
    shape.toServer.delay = roundTrip / 2;
    shape.toClient.delay = roundTrip - roundTrip / 2;
    return shape;
}

UdpLinkProxy::Shape UdpLinkProxy::Shape::slowToClient(std::uint64_t bitsPerSecond, std::size_t queueBytes) {
    Shape shape;
    shape.toClient.bitsPerSecond = bitsPerSecond;
    shape.toClient.queueBytes = queueBytes;
    return shape;
}

UdpLinkProxy::UdpLinkProxy(std::uint16_t serverPort, Shape shape, const std::string& fromAddress)
    : buffer_(largestDatagram), shape_(shape) {
    if (::inet_pton(AF_INET, fromAddress.c_str(), &fromAddress_) != 1)
        throw std::runtime_error("not an IPv4 address: " + fromAddress);
    clientSide_ = loopbackSocket();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(clientSide_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
    thread_ = std::thread([this] { run(); });
}

UdpLinkProxy::UdpLinkProxy(std::uint16_t serverPort) : UdpLinkProxy(serverPort, Shape()) {}

UdpLinkProxy::~UdpLinkProxy() {
    stopping_ = true;
    thread_.join();
    for (const Client& client : clients_) ::close(client.toServer);
    ::close(clientSide_);
}

void UdpLinkProxy::setShape(const Shape& shape) {
    std::lock_guard guard(lock_);
    shape_ = shape;
}

void UdpLinkProxy::setUp(bool up) {
    std::lock_guard guard(lock_);
    up_ = up;
}

UdpLinkProxy::Counts UdpLinkProxy::counts() const {
    std::lock_guard guard(lock_);
    return counts_;
}

void UdpLinkProxy::run() {
    std::vector<pollfd> sockets;
    while (!stopping_) {
        sockets.assign(1, {clientSide_, POLLIN, 0});
        for (const Client& client : clients_) sockets.push_back({client.toServer, POLLIN, 0});
        const timespec timeout = pollTimeout();
        if (::ppoll(sockets.data(), sockets.size(), &timeout, nullptr) > 0) {
            if (sockets[0].revents & POLLIN) receiveFromClients();
            // A client the first read added has no entry in this round's list.
            for (std::size_t index = 1; index < sockets.size(); ++index)
                if (sockets[index].revents & POLLIN) receiveFromServer(clients_[index - 1]);
        }
        deliverDue();
    }
}

void UdpLinkProxy::receiveFromClients() {
    for (int read = 0; read < readsPerTurn; ++read) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(clientSide_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) return;
        const Client* client = clientFor(from);
        if (!client) continue;
        pass(toServerBusyUntil_, true, {buffer_.begin(), buffer_.begin() + n}, client->toServer, server_);
    }
}

void UdpLinkProxy::receiveFromServer(const Client& client) {
    for (int read = 0; read < readsPerTurn; ++read) {
        const ssize_t n = ::recv(client.toServer, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n < 0) return;
        pass(toClientBusyUntil_, false, {buffer_.begin(), buffer_.begin() + n}, clientSide_, client.address);
    }
}

// The bottleneck sends one datagram after the other at its rate; what waits for it is what it has taken on and
// not yet sent, and a datagram that would make that more than the queue holds is dropped, as a full router queue
// drops the newest. The delay starts once a datagram has left the bottleneck.
void UdpLinkProxy::pass(Time& busyUntil, bool toServer, std::vector<std::uint8_t> bytes, int from,
                        const sockaddr_in& to) {
    const Time now = std::chrono::steady_clock::now();
    Time leaves = now;
    std::chrono::microseconds delay;
    {
        std::lock_guard guard(lock_);
        const Direction& direction = toServer ? shape_.toServer : shape_.toClient;
        if (!up_) {
            ++counts_.lost;
            return;
        }
        if (direction.bitsPerSecond > 0) {
            const auto waiting = std::max(busyUntil - now, Time::duration::zero());
            const double waitingBytes =
                std::chrono::duration<double>(waiting).count() * double(direction.bitsPerSecond) / 8;
            if (waitingBytes + double(bytes.size()) > double(direction.queueBytes)) {
                ++counts_.overflowed;
                return;
            }
            busyUntil = std::max(busyUntil, now) +
                        std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(
                            double(bytes.size()) * 8 / double(direction.bitsPerSecond)));
            leaves = busyUntil;
        }
        delay = direction.delay;
        ++counts_.forwarded;
    }
    inFlight_.emplace(leaves + delay, Datagram{std::move(bytes), from, to});
}

void UdpLinkProxy::deliverDue() {
    const Time now = std::chrono::steady_clock::now();
    while (!inFlight_.empty() && inFlight_.begin()->first <= now) {
        const Datagram& datagram = inFlight_.begin()->second;
        // A full socket on the far side loses the datagram, as a link would.
        ::sendto(datagram.from, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&datagram.to), sizeof datagram.to);
        inFlight_.erase(inFlight_.begin());
    }
}

timespec UdpLinkProxy::pollTimeout() const {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(idleWait);
    if (!inFlight_.empty())
        wait = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(inFlight_.begin()->first -
                                                                              std::chrono::steady_clock::now()),
                          std::chrono::nanoseconds::zero(), wait);
    return timespec{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
}

const UdpLinkProxy::Client* UdpLinkProxy::clientFor(const sockaddr_in& address) {
    const auto known = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const Client& client) { return sameAddress(client.address, address); });
    if (known != clients_.end()) return &*known;
    try {
        return &clients_.emplace_back(Client{address, loopbackSocket(fromAddress_)});
    } catch (const std::runtime_error&) {
        // Out of sockets: the client's datagrams are lost until one is free.
        return nullptr;
    }
}

} // namespace quillmoor::testing
