#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why an encoder could not be made or could not take a frame. Statuses are the encoder library's (negative
/// errno-style) codes.
class EncoderError : public std::runtime_error {
public:
    enum class Kind { sessionCreateFailed, propertyFailed, encodeFailed, noFormatDescription };

    static EncoderError sessionCreateFailed(std::int32_t status);
    static EncoderError propertyFailed(const std::string& name, std::int32_t status);
    static EncoderError encodeFailed(std::int32_t status);
    static EncoderError noFormatDescription();

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    /// The property's name for `propertyFailed`, else empty.
    const std::string& propertyName() const { return propertyName_; }

private:
    EncoderError(Kind kind, std::int32_t status, std::string propertyName, const std::string& description);
    Kind kind_;
    std::int32_t status_;
    std::string propertyName_;
};

} // namespace quillmoor
