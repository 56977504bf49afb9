#pragma once

#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/wire/MessageType.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmoor {

/// The lanes of a device session. Over QUIC each is a connection of its own, so bulk video and file chunks
/// never hold up control messages; the raw value is the last byte of a channel preamble.
enum class Channel : std::uint8_t { control = 0, video = 1, transfer = 2 };

inline constexpr std::array<Channel, 3> allChannels{Channel::control, Channel::video, Channel::transfer};

std::uint8_t rawValue(Channel channel);
/// Nothing for a byte above 2.
std::optional<Channel> channelFromRaw(std::uint8_t raw);
std::string_view name(Channel channel);

/// The channel a message travels on: video for video formats and frames, transfer for transfer chunks,
/// control for everything else (transfer control included).
Channel channelOf(MessageType type);

/// The channels a device opens when it connects: control and video for a display session, control alone
/// otherwise. Transfer is opened later, when a copy starts.
std::vector<Channel> opensOnConnect(SessionPurpose purpose);

} // namespace quillmoor
