#pragma once

#include "platform/base/Chroma.hpp"
#include "platform/base/VideoCodec.hpp"
#include "protocol/wire/Json.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// A codec and chroma, with what a device knows of decoding it in hardware (absent when it does not know).
struct VideoProfile {
    struct Key {
        VideoCodec codec;
        Chroma chroma;
        bool operator==(const Key&) const = default;
    };

    VideoCodec codec;
    Chroma chroma;
    std::optional<bool> hardwareDecode;

    static VideoProfile universal() { return {VideoCodec::h264, Chroma::yuv420, std::nullopt}; }

    Key key() const { return {codec, chroma}; }
    std::string description() const;

    Json toJson() const;
    /// Throws `JsonDecodeError` for a missing or unknown codec or chroma.
    static VideoProfile fromJson(const Json& value);

    bool operator==(const VideoProfile&) const = default;
};

} // namespace quillmoor

template <>
struct std::hash<quillmoor::VideoProfile::Key> {
    std::size_t operator()(const quillmoor::VideoProfile::Key& key) const noexcept;
};

template <>
struct std::hash<quillmoor::VideoProfile> {
    std::size_t operator()(const quillmoor::VideoProfile& profile) const noexcept;
};
