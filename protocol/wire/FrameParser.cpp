#include "protocol/wire/FrameParser.hpp"

#include "protocol/wire/ProtocolError.hpp"
#include "protocol/wire/WireFormat.hpp"

namespace quillmoor {

FrameParser::FrameParser(std::int64_t compactThreshold)
    : compactThreshold_(compactThreshold), maxPayload_(WireFormat::maxPayload) {}

void FrameParser::append(ByteView bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

std::optional<Message> FrameParser::next() {
    const std::int64_t available = bufferedBytes();
    if (available < static_cast<std::int64_t>(WireFormat::headerSize)) {
        compact();
        return std::nullopt;
    }
    const auto start = buffer_.begin() + readIndex_;
    auto header = WireFormat::decodeHeader(ByteView(&*start, WireFormat::headerSize));
    if (header->length > maxPayload_) throw ProtocolError::payloadTooLarge(header->length);
    if (available - static_cast<std::int64_t>(WireFormat::headerSize) < header->length) {
        compact();
        return std::nullopt;
    }
    const auto payloadStart = start + WireFormat::headerSize;
    Message message(header->type, Bytes(payloadStart, payloadStart + header->length), header->flags);
    readIndex_ += static_cast<std::int64_t>(WireFormat::headerSize) + header->length;
    compact();
    return message;
}

std::vector<Message> FrameParser::drain() {
    std::vector<Message> messages;
    while (auto message = next()) messages.push_back(std::move(*message));
    return messages;
}

void FrameParser::compact() {
    if (readIndex_ == 0) return;
    if (readIndex_ == static_cast<std::int64_t>(buffer_.size())) {
        buffer_.clear();
        readIndex_ = 0;
        return;
    }
    if (readIndex_ < compactThreshold_) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + readIndex_);
    readIndex_ = 0;
}

} // namespace quillmoor
