#pragma once

// Internal to the QUIC layer: one sendmsg of a datagram, or of several the kernel cuts apart (UDP GSO).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace quillmoor {

/// Sends `length` bytes to `to` on the UDP socket `fd` without waiting: one datagram, or datagrams of `segment`
/// bytes each (the last may be shorter) when `segment` is set. 0 when sent, EAGAIN when the socket is full,
/// another errno on failure.
int sendSegmented(int fd, const std::uint8_t* data, std::size_t length, const sockaddr_in& to, std::size_t segment);

} // namespace quillmoor
