#include "platform/quic/QuicDatagramReceiver.hpp"

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quillmoor {

namespace {

// A coalesced read holds at most 64 KiB; single datagrams from our peers fit in far less. A datagram larger
// than its slot arrives truncated and is dropped, as a lost packet would be.
constexpr std::size_t coalescedSlot = 65536;
constexpr std::size_t coalescedSlots = 16;
constexpr std::size_t singleSlot = 2048;
constexpr std::size_t singleSlots = 64;
constexpr std::size_t controlSpace = CMSG_SPACE(sizeof(int));

bool coalescingWanted() {
    const char* setting = std::getenv("QUILLMOOR_UDP_GRO");
    return setting == nullptr || std::string_view(setting) != "0";
}

bool enableCoalescing(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

/// The segment size of a coalesced read, or 0 when the read holds one datagram.
std::size_t segmentSize(const msghdr& header) {
    for (auto* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&header), control)) {
        if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO) continue;
        int size = 0;
        std::memcpy(&size, CMSG_DATA(control), sizeof size);
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return 0;
}

} // namespace

QuicDatagramReceiver::QuicDatagramReceiver(int fd)
    : fd_(fd), coalescing_(coalescingWanted() && enableCoalescing(fd)),
      slotSize_(coalescing_ ? coalescedSlot : singleSlot) {
    const std::size_t slots = coalescing_ ? coalescedSlots : singleSlots;
    buffer_.resize(slots * slotSize_);
    vectors_.resize(slots);
    senders_.resize(slots);
    control_.resize(slots * controlSpace);
    messages_.resize(slots);
}

bool QuicDatagramReceiver::receiveBatch(const Handler& onDatagram) {
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        vectors_[i] = {buffer_.data() + i * slotSize_, slotSize_};
        auto& header = messages_[i].msg_hdr;
        header = {};
        header.msg_name = &senders_[i];
        header.msg_namelen = sizeof senders_[i];
        header.msg_iov = &vectors_[i];
        header.msg_iovlen = 1;
        if (coalescing_) {
            header.msg_control = control_.data() + i * controlSpace;
            header.msg_controllen = controlSpace;
        }
        messages_[i].msg_len = 0;
    }
    int count = -1;
    do {
        count = ::recvmmsg(fd_, messages_.data(), static_cast<unsigned>(messages_.size()), MSG_DONTWAIT, nullptr);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) handOn(messages_[i], buffer_.data() + i * slotSize_, onDatagram);
    return static_cast<std::size_t>(count) == messages_.size();
}

void QuicDatagramReceiver::handOn(const mmsghdr& message, const std::uint8_t* data,
                                  const Handler& onDatagram) const {
    const auto& header = message.msg_hdr;
    const auto& from = *static_cast<const sockaddr_in*>(header.msg_name);
    if ((header.msg_flags & MSG_TRUNC) != 0 || from.sin_family != AF_INET || message.msg_len == 0) return;
    const std::size_t length = message.msg_len;
    const std::size_t segment = coalescing_ ? segmentSize(header) : 0;
    if (segment == 0) {
        onDatagram(data, length, from);
        return;
    }
    // Every packet but the last has exactly the segment size.
    for (std::size_t offset = 0; offset < length; offset += segment)
        onDatagram(data + offset, std::min(segment, length - offset), from);
}

} // namespace quillmoor
