#include "platform/quic/QuicDatagramReceiver.hpp"
#include "platform/quic/SegmentedSend.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

using Datagram = std::vector<std::uint8_t>;

/// A bound loopback UDP socket, closed on destruction.
class LoopbackSocket {
public:
    LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    const sockaddr_in& address() const { return address_; }

    /// Sends `bytes` to `to`, cut by the kernel into datagrams of `segment` bytes when it is set.
    void send(const Datagram& bytes, const sockaddr_in& to, std::uint16_t segment = 0) const {
        ASSERT_EQ(sendSegmented(fd_, bytes.data(), bytes.size(), to, segment), 0);
    }

private:
    int fd_;
    sockaddr_in address_{};
};

Datagram numbered(std::size_t size, std::uint8_t seed) {
    Datagram bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

struct ReceiveModeCase {
    const char* name;
    bool coalescingAllowed;
};

class QuicDatagramReceiverTest : public ::testing::TestWithParam<ReceiveModeCase> {
protected:
    void SetUp() override {
        if (!GetParam().coalescingAllowed) setenv("QUILLMOOR_UDP_GRO", "0", 1);
    }
    void TearDown() override { unsetenv("QUILLMOOR_UDP_GRO"); }
};

// Segments of one send arrive whole and in order, a shorter last segment included, and a datagram from a second
// sender stays apart with its own address, whether the kernel coalesces or not.
TEST_P(QuicDatagramReceiverTest, HandsOnEveryPacketWithItsSender) {
    LoopbackSocket receiving;
    QuicDatagramReceiver receiver(receiving.fd());
    if (GetParam().coalescingAllowed && !receiver.coalescing()) GTEST_SKIP() << "this kernel does not coalesce";
    EXPECT_EQ(receiver.coalescing(), GetParam().coalescingAllowed);

    LoopbackSocket first;
    LoopbackSocket second;
    const std::vector<Datagram> segments{numbered(1200, 1), numbered(1200, 2), numbered(1200, 3), numbered(500, 4)};
    Datagram joined;
    for (const auto& segment : segments) joined.insert(joined.end(), segment.begin(), segment.end());
    first.send(joined, receiving.address(), 1200);
    const Datagram alone = numbered(300, 9);
    second.send(alone, receiving.address());

    std::vector<std::pair<Datagram, std::uint16_t>> received;
    const auto collect = [&](const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
        received.emplace_back(Datagram(data, data + length), ntohs(from.sin_port));
    };
    receiver.receiveBatch(collect);
    EXPECT_FALSE(receiver.receiveBatch(collect)) << "nothing more was sent";

    std::vector<std::pair<Datagram, std::uint16_t>> expected;
    for (const auto& segment : segments) expected.emplace_back(segment, ntohs(first.address().sin_port));
    expected.emplace_back(alone, ntohs(second.address().sin_port));
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuicDatagramReceiverTest,
                         ::testing::Values(ReceiveModeCase{"coalesced", true}, ReceiveModeCase{"single", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor
