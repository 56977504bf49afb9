#pragma once

// Internal to the QUIC layer: reads an endpoint's UDP socket in batches.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillmoor {

/// Reads many datagrams per system call. Where the kernel coalesces datagrams of one sender (UDP_GRO) a read
/// returns up to 64 KiB of equal-sized packets, which are handed on one by one; elsewhere one `recvmmsg` reads a
/// batch of single datagrams. Setting QUILLMOOR_UDP_GRO=0 in the environment turns coalescing off.
class QuicDatagramReceiver {
public:
    using Handler = std::function<void(const std::uint8_t* data, std::size_t length, const sockaddr_in& from)>;

    /// Asks the kernel to coalesce on the bound IPv4 socket `fd`, unless the environment says not to.
    explicit QuicDatagramReceiver(int fd);

    /// Whether the kernel coalesces datagrams for this socket.
    bool coalescing() const { return coalescing_; }

    /// Reads what has arrived, at most one batch, and hands each packet to `onDatagram`. Returns false when the
    /// batch was not filled, so nothing more is waiting.
    bool receiveBatch(const Handler& onDatagram);

private:
    void handOn(const mmsghdr& message, const std::uint8_t* data, const Handler& onDatagram) const;

    int fd_;
    bool coalescing_ = false;
    std::size_t slotSize_;
    std::vector<std::uint8_t> buffer_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_in> senders_;
    std::vector<std::uint8_t> control_;
    std::vector<mmsghdr> messages_;
};

} // namespace quillmoor
