#pragma once

#include <cstdint>
#include <vector>

namespace quillmoor {

/// The code that runs a BGRX → NV12 conversion: the portable scalar one, or vector code for this processor.
/// All of them give the same bytes.
enum class Nv12Kernel { scalar, sse2, avx2 };

/// "scalar", "sse2" or "avx2", for test and benchmark names.
const char* name(Nv12Kernel kernel);

/// The kernels this processor can run, the scalar one first and the fastest last.
const std::vector<Nv12Kernel>& supportedNv12Kernels();

/// BGRX → NV12 (full range, BT.709) in fixed point, by the fastest kernel this processor runs. Odd edges repeat
/// the last column or row for chroma.
void bgrxToNv12Bt709(const std::uint8_t* source, int sourceBytesPerRow, int width, int height, std::uint8_t* luma,
                     int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow);

/// The same by a chosen kernel, which must be one of `supportedNv12Kernels()`.
void bgrxToNv12Bt709(Nv12Kernel kernel, const std::uint8_t* source, int sourceBytesPerRow, int width, int height,
                     std::uint8_t* luma, int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow);

} // namespace quillmoor
