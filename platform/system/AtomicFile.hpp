#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <sys/types.h>
#include <vector>

namespace quillmoor::AtomicFile {

/// Replaces `path` as a whole: the bytes go to a temporary file in the same folder, which is flushed to
/// disk and renamed over `path`, so a crash leaves either the old content or the new, never a torn file.
/// The file gets exactly `mode` (the umask does not widen or narrow it). False on any failure; the earlier
/// file is then untouched, no temporary file is left behind, and `errno` says what failed.
bool write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);

/// The whole content of `path`; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& path);

} // namespace quillmoor::AtomicFile
