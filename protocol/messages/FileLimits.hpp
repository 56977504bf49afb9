#pragma once

#include "protocol/wire/Date.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::FileLimits {

/// The most entries one `enumerate` answer may hold.
inline constexpr std::int64_t maxEnumerated = 100'000;
/// How long the host waits for an operation to get going before it answers `awaitingPermission`.
inline constexpr std::chrono::milliseconds answerTimeout{8'000};

/// The hidden name a file is received under, beside its destination, until it is complete: it carries a
/// short hash of its `source` and its name, so that two sources never share a partial file while a retry of
/// one finds its own again. A name too long for the file system is cut (never inside a character) so that
/// it still fits; the hash keeps it apart from its neighbours.
std::string partialName(std::string_view name, std::string_view source);
/// What a receiving side knows of the source of an upload, the same on every retry of it: its size and date,
/// and who sends it (empty when unknown), so that two devices sending files alike never share a partial file.
std::string uploadSource(std::uint64_t size, const std::optional<Date>& modified, std::string_view uploader);
/// Whether the last component of `path` ends with the partial suffix (a leading dot is not required).
bool isPartial(std::string_view path);

} // namespace quillmoor::FileLimits
