#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmoor {

/// The constants of the device protocol's QUIC transport.
struct QUICDefaults {
    /// The only application protocol offered and accepted.
    static constexpr std::string_view alpn = "quillmoor1";
    /// The first bytes of every channel preamble.
    static constexpr std::array<std::uint8_t, 4> magic{'V', 'T', 'Z', '1'};
    static constexpr std::size_t sessionIDSize = 16;
    /// magic + session id + channel byte.
    static constexpr std::size_t preambleSize = 21;
    /// A client session must be ready within this time.
    static constexpr std::chrono::seconds connectTimeout{10};
    /// The host waits this long for a connection's preamble.
    static constexpr std::chrono::seconds preambleTimeout{5};
    /// The largest payload the host accepts on a new session until the engine raises it after
    /// authentication.
    static constexpr std::int64_t unauthenticatedMaxPayload = 16384;
    /// While strangers crowd the host's door, each address may open this many new connections at once, then one
    /// an interval; the excess is dropped at its first packet. A device's sessions open a few connections each.
    static constexpr std::size_t crowdedConnectionBurst = 8;
    static constexpr std::chrono::seconds crowdedConnectionInterval{2};
    /// How long that limit holds each time the host finds its door crowded.
    static constexpr std::chrono::minutes crowdedLimitSpan{1};
    /// QUIC keep-alive of every channel connection.
    static constexpr std::chrono::seconds keepAliveInterval{5};
    /// How far the host may send video beyond what a device has read: what the device read over the last half
    /// second, and at least the floor. Frames a device is slow to read wait there, out of the host's reach; kept
    /// to a fraction of a second at the rate the device reads, the host feels the back-pressure and drops stale
    /// frames for a keyframe instead. A device that reads all that comes lets the window grow with the stream,
    /// so any bitrate fills a round trip of up to half a second; the floor alone is 0.7 s of the lowest bitrate.
    static constexpr std::uint64_t videoReceiveWindowFloor = 128u << 10;
    static constexpr std::chrono::milliseconds videoReceiveWindowSpan{500};
};

} // namespace quillmoor
