#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why the video decoder could not take a format or a frame. Statuses are the decoder library's (negative
/// errno-style) codes.
class DecoderError : public std::runtime_error {
public:
    enum class Kind { formatCreateFailed, sessionCreateFailed, blockBufferFailed, sampleBufferFailed, decodeFailed, noFormat };

    static DecoderError formatCreateFailed(std::int32_t status);
    static DecoderError sessionCreateFailed(std::int32_t status);
    static DecoderError blockBufferFailed(std::int32_t status);
    static DecoderError sampleBufferFailed(std::int32_t status);
    static DecoderError decodeFailed(std::int32_t status);
    static DecoderError noFormat();

    Kind kind() const { return kind_; }
    /// 0 for `noFormat`.
    std::int32_t status() const { return status_; }

private:
    DecoderError(Kind kind, std::int32_t status, const std::string& description)
        : std::runtime_error(description), kind_(kind), status_(status) {}

    Kind kind_;
    std::int32_t status_;
};

} // namespace quillmoor
