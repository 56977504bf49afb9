#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmoor {

/// Chroma subsampling and bit depth, in order of quality.
enum class Chroma { yuv420, yuv422_10 };

inline constexpr std::array<Chroma, 2> allChromas{Chroma::yuv420, Chroma::yuv422_10};

std::string_view rawValue(Chroma chroma);
std::optional<Chroma> chromaFromRaw(std::string_view raw);
std::string_view description(Chroma chroma);
int rank(Chroma chroma);
/// The four-character pixel format of capture buffers: '420f' (NV12, full range) or 'xf22' (P210, full range).
std::uint32_t pixelFormat(Chroma chroma);

} // namespace quillmoor
