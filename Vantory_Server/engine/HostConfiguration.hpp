#pragma once

#include "core/display/DisplayMode.hpp"
#include "platform/base/Chroma.hpp"
#include "platform/base/ColorSpace.hpp"
#include "platform/base/VideoCodec.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quillmoor {

/// Every setting of the host's server. The host model keeps one, saves it on every change and builds each new
/// engine from it; an engine never changes the one it was built with.
struct HostConfiguration {
    using EncodableKeys = std::unordered_set<VideoProfile::Key>;

    static constexpr std::uint16_t defaultPort = 7377;
    static constexpr std::int64_t defaultFps = 60;
    static constexpr std::int64_t defaultBitrate = 40'000'000;
    /// The bitrate controller never cuts below this (bit/s); a lower ceiling would invert its range.
    static constexpr std::int64_t minimumBitrate = 1'500'000;

    /// UDP port of the QUIC listener.
    std::uint16_t port = defaultPort;
    /// Capture frame rate, frames per second.
    std::int64_t fps = defaultFps;
    /// Video bitrate ceiling, bit/s.
    std::int64_t bitrate = defaultBitrate;
    /// Highest quantiser the encoder may use; below 1 means no ceiling.
    std::int64_t maxFrameQP = 32;
    /// None: automatic (HEVC and H.264).
    std::optional<VideoCodec> codecCeiling;
    /// Best chroma offered.
    Chroma chromaCeiling = Chroma::yuv422_10;
    ColorSpace colorSpace = ColorSpace::sRGB;
    /// Viewers get a virtual display of their own shape.
    bool useVirtualDisplay = true;
    arrangement::DisplayMode displayMode = arrangement::DisplayMode::mirror;
    /// Other applications' windows are put back after a display change.
    bool restoreWindows = true;
    /// The pointer is drawn into the video instead of being sent as cursor messages.
    bool compositeCursor = false;
    /// Viewers may control this computer.
    bool inputEnabled = true;
    bool shareClipboardAndFiles = true;
    bool allowTerminal = false;
    /// The display is not kept awake during a session.
    bool allowDisplaySleep = false;
    /// Every input event is logged.
    bool logInput = false;

    /// HEVC before H.264, each codec's chroma best first, none above the ceilings; hardware decode unknown.
    std::vector<VideoProfile> profilesWithinCeilings() const;
    /// The profiles within the ceilings that this machine encodes in hardware, in that order; the universal
    /// profile alone when there is none. Never empty: its first profile is where an engine starts.
    std::vector<VideoProfile> offeredProfiles() const;
    std::vector<VideoProfile> offeredProfiles(const EncodableKeys& encodable) const;
    /// The profiles within the ceilings that this machine cannot encode in hardware and does not offer anyway.
    std::vector<VideoProfile> unencodableProfiles() const;
    std::vector<VideoProfile> unencodableProfiles(const EncodableKeys& encodable) const;

    bool operator==(const HostConfiguration&) const = default;
};

} // namespace quillmoor
