#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::FileLimits {

/// The most entries one `enumerate` answer may hold.
inline constexpr std::int64_t maxEnumerated = 100'000;
/// How long the host waits for an operation to get going before it answers `awaitingPermission`.
inline constexpr std::chrono::milliseconds answerTimeout{8'000};

/// The hidden name a file is received under, beside its destination, until it is complete. Given its
/// `source`, the name carries a short hash of the source and the name, so that two sources never share a
/// partial file while a retry of one finds its own again. A name too long for the file system is cut (never
/// inside a character) and carries that hash too, so it still fits and stays apart from its neighbours.
std::string partialName(std::string_view name, std::string_view source = {});
/// Whether the last component of `path` ends with the partial suffix (a leading dot is not required).
bool isPartial(std::string_view path);

} // namespace quillmoor::FileLimits
