#pragma once

#include "platform/media/FfmpegPointers.hpp"
#include "platform/media/VideoFormatDescription.hpp"

namespace quillmoor {

/// An opened FFmpeg decoder for a format description, or the status that kept it from opening.
struct DecoderContext {
    std::int32_t status = 0;
    CodecContextPtr context;

    /// `strict` fails on any error in the parameter sets instead of concealing it.
    static DecoderContext open(VideoCodec codec, const Bytes& configurationRecord, bool strict);
};

} // namespace quillmoor
