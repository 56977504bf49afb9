// The link that tests and benchmarks put between a device and the host: plain datagrams through it, as a QUIC
// endpoint's would go.
#include "testing/Eventually.hpp"
#include "testing/UdpLinkProxy.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::UdpLinkProxy;
using Clock = std::chrono::steady_clock;

/// A UDP socket on 127.0.0.1 that sends numbered datagrams and reads them back.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const int bufferBytes = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    std::uint16_t port() const { return port_; }
    /// A datagram of `size` bytes that begins with `number`, to `port`; or back to whoever sent the last one.
    void send(std::uint32_t number, std::size_t size = 64, std::optional<std::uint16_t> port = std::nullopt) {
        std::vector<std::uint8_t> bytes(size);
        std::memcpy(bytes.data(), &number, sizeof number);
        sockaddr_in to = lastSender_;
        if (port) {
            to = {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(*port);
        }
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(size));
    }
    /// The number of the next datagram; none when nothing comes within the tests' patience.
    std::optional<std::uint32_t> receive(std::chrono::milliseconds limit = testing::patience) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, int(limit.count())) <= 0) return std::nullopt;
        std::vector<std::uint8_t> bytes(65'536);
        socklen_t length = sizeof lastSender_;
        const ssize_t n = ::recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&lastSender_),
                                     &length);
        if (n < ssize_t(sizeof(std::uint32_t))) return std::nullopt;
        std::uint32_t number = 0;
        std::memcpy(&number, bytes.data(), sizeof number);
        return number;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
    sockaddr_in lastSender_{};
};

TEST(UdpLinkProxy, CarriesEachWayAfterItsDelay) {
    Socket server;
    Socket client;
    const auto roundTrip = 200ms;
    UdpLinkProxy link(server.port(), UdpLinkProxy::Shape::withRoundTrip(roundTrip));

    const auto sent = Clock::now();
    client.send(1, 64, link.port());
    ASSERT_EQ(server.receive(), 1u);
    EXPECT_GE(Clock::now() - sent, roundTrip / 2) << "no sooner than the delay";
    server.send(2);
    ASSERT_EQ(client.receive(), 2u) << "the answer finds its way back to the client";
    EXPECT_GE(Clock::now() - sent, roundTrip);

    Socket other;
    other.send(3, 64, link.port());
    ASSERT_EQ(server.receive(), 3u);
    server.send(4);
    EXPECT_EQ(other.receive(), 4u) << "a second client has a mapping of its own";
    EXPECT_EQ(link.counts().forwarded, 4u);
}

// Far more than the queue holds, sent at once into a 2 Mbit/s bottleneck: the newest overflow, and what gets
// through comes in order and no faster than the rate.
TEST(UdpLinkProxy, ASlowLinkQueuesALittleAndDropsTheRest) {
    Socket server;
    Socket client;
    const std::uint64_t rate = 2'000'000;
    UdpLinkProxy link(server.port(), UdpLinkProxy::Shape::slowToClient(rate, 64 * 1024));
    client.send(0, 64, link.port());
    ASSERT_EQ(server.receive(), 0u);

    const std::size_t size = 1200;
    const std::uint32_t burst = 200;
    const auto sent = Clock::now();
    for (std::uint32_t number = 1; number <= burst; ++number) server.send(number, size);
    ASSERT_TRUE(testing::eventually([&] {
        const auto counts = link.counts();
        return counts.forwarded + counts.overflowed == burst + 1;
    })) << "every datagram was taken on or dropped";
    const auto counts = link.counts();
    EXPECT_GT(counts.overflowed, 0u);
    const std::uint64_t through = counts.forwarded - 1;

    std::uint32_t last = 0;
    for (std::uint64_t index = 0; index < through; ++index) {
        const auto number = client.receive();
        ASSERT_TRUE(number) << index << " of " << through;
        EXPECT_GT(*number, last) << "in order";
        last = *number;
    }
    const auto leaving = std::chrono::duration<double>(double((through - 1) * size * 8) / double(rate));
    EXPECT_GE(Clock::now() - sent, leaving) << "one after the other at the rate";
}

TEST(UdpLinkProxy, ALinkThatIsDownLosesWhatIsSentMeanwhile) {
    Socket server;
    Socket client;
    UdpLinkProxy link(server.port());
    client.send(1, 64, link.port());
    ASSERT_EQ(server.receive(), 1u);

    link.setUp(false);
    server.send(2);
    client.send(3, 64, link.port());
    ASSERT_TRUE(testing::eventually([&] { return link.counts().lost == 2; }));
    link.setUp(true);
    server.send(4);
    client.send(5, 64, link.port());
    EXPECT_EQ(client.receive(), 4u) << "the one sent while it was down never comes";
    EXPECT_EQ(server.receive(), 5u);
}

} // namespace
} // namespace quillmoor
