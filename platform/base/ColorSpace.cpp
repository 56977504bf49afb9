#include "platform/base/ColorSpace.hpp"

namespace quillmoor {

std::string_view rawValue(ColorSpace space) { return space == ColorSpace::sRGB ? "srgb" : "p3"; }

std::optional<ColorSpace> colorSpaceFromRaw(std::string_view raw) {
    for (ColorSpace space : allColorSpaces)
        if (rawValue(space) == raw) return space;
    return std::nullopt;
}

std::string_view description(ColorSpace space) { return space == ColorSpace::sRGB ? "sRGB" : "Display P3"; }

ColorPrimaries colorPrimaries(ColorSpace space) {
    return space == ColorSpace::sRGB ? ColorPrimaries::itu709_2 : ColorPrimaries::p3D65;
}

TransferFunction transferFunction(ColorSpace) { return TransferFunction::sRGB; }

YCbCrMatrix ycbcrMatrix(ColorSpace) { return YCbCrMatrix::itu709_2; }

} // namespace quillmoor
