#pragma once

#include <cstdint>
#include <string>

namespace quillmoor {

/// A byte count as people read file sizes: decimal units, "512 bytes", "1 KB", "1.5 MB", "2.34 GB".
std::string byteCountText(std::int64_t bytes);

} // namespace quillmoor
