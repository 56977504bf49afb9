#include "core/encode/EncoderError.hpp"

namespace quillmoor {

EncoderError::EncoderError(Kind kind, std::int32_t status, std::string propertyName, const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status), propertyName_(std::move(propertyName)) {}

EncoderError EncoderError::sessionCreateFailed(std::int32_t status) {
    return {Kind::sessionCreateFailed, status, {}, "encoder session create failed: " + std::to_string(status)};
}

EncoderError EncoderError::propertyFailed(const std::string& name, std::int32_t status) {
    return {Kind::propertyFailed, status, name, "setting " + name + " failed: " + std::to_string(status)};
}

EncoderError EncoderError::encodeFailed(std::int32_t status) {
    return {Kind::encodeFailed, status, {}, "encoder submit failed: " + std::to_string(status)};
}

EncoderError EncoderError::noFormatDescription() {
    return {Kind::noFormatDescription, 0, {}, "encoded sample had no format description"};
}

} // namespace quillmoor
