#include "platform/base/Chroma.hpp"

#include "platform/base/FourCC.hpp"

namespace quillmoor {

std::string_view rawValue(Chroma chroma) { return chroma == Chroma::yuv420 ? "420" : "422"; }

std::optional<Chroma> chromaFromRaw(std::string_view raw) {
    for (Chroma chroma : allChromas)
        if (rawValue(chroma) == raw) return chroma;
    return std::nullopt;
}

std::string_view description(Chroma chroma) { return chroma == Chroma::yuv420 ? "4:2:0 8-bit" : "4:2:2 10-bit"; }

int rank(Chroma chroma) { return chroma == Chroma::yuv420 ? 0 : 1; }

std::uint32_t pixelFormat(Chroma chroma) { return chroma == Chroma::yuv420 ? fourCC("420f") : fourCC("xf22"); }

} // namespace quillmoor
