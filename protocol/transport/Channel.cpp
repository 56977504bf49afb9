#include "protocol/transport/Channel.hpp"

namespace quillmoor {

std::uint8_t rawValue(Channel channel) { return static_cast<std::uint8_t>(channel); }

std::optional<Channel> channelFromRaw(std::uint8_t raw) {
    if (raw > rawValue(Channel::transfer)) return std::nullopt;
    return static_cast<Channel>(raw);
}

std::string_view name(Channel channel) {
    switch (channel) {
    case Channel::control: return "control";
    case Channel::video: return "video";
    case Channel::transfer: return "transfer";
    }
    return "unknown";
}

Channel channelOf(MessageType type) {
    switch (type) {
    case MessageType::videoFormat:
    case MessageType::videoFrame: return Channel::video;
    case MessageType::transferChunk: return Channel::transfer;
    default: return Channel::control;
    }
}

std::vector<Channel> opensOnConnect(SessionPurpose purpose) {
    if (purpose == SessionPurpose::display) return {Channel::control, Channel::video};
    return {Channel::control};
}

} // namespace quillmoor
