#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmoor {

enum class ColorSpace { sRGB, displayP3 };

inline constexpr std::array<ColorSpace, 2> allColorSpaces{ColorSpace::sRGB, ColorSpace::displayP3};

enum class ColorPrimaries { itu709_2, p3D65 };
enum class TransferFunction { sRGB };
enum class YCbCrMatrix { itu709_2 };

std::string_view rawValue(ColorSpace space);
std::optional<ColorSpace> colorSpaceFromRaw(std::string_view raw);
std::string_view description(ColorSpace space);
/// The tags the encoder attaches to its output. Both spaces share the transfer function and matrix.
ColorPrimaries colorPrimaries(ColorSpace space);
TransferFunction transferFunction(ColorSpace space);
YCbCrMatrix ycbcrMatrix(ColorSpace space);

} // namespace quillmoor
