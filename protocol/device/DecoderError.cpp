#include "protocol/device/DecoderError.hpp"

namespace quillmoor {

DecoderError DecoderError::formatCreateFailed(std::int32_t status) {
    return {Kind::formatCreateFailed, status, "format description create failed: " + std::to_string(status)};
}

DecoderError DecoderError::sessionCreateFailed(std::int32_t status) {
    return {Kind::sessionCreateFailed, status, "decoder session create failed: " + std::to_string(status)};
}

DecoderError DecoderError::blockBufferFailed(std::int32_t status) {
    return {Kind::blockBufferFailed, status, "packet buffer create failed: " + std::to_string(status)};
}

DecoderError DecoderError::sampleBufferFailed(std::int32_t status) {
    return {Kind::sampleBufferFailed, status, "decoder sample create failed: " + std::to_string(status)};
}

DecoderError DecoderError::decodeFailed(std::int32_t status) {
    return {Kind::decodeFailed, status, "decoder submit failed: " + std::to_string(status)};
}

DecoderError DecoderError::noFormat() { return {Kind::noFormat, 0, "decode before format was set"}; }

} // namespace quillmoor
