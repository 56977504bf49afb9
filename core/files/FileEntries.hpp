#pragma once

#include "protocol/messages/FileEntry.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::FileEntries {

/// The entry of the item at `path`, not following a final link. With `base` (the path components of an
/// enumerated folder), `relativePath` is the path below it. Throws `std::system_error` when the item cannot
/// be read.
FileEntry entry(const std::string& path, const std::vector<std::string>* base = nullptr);

/// Whether an item exists at `path` (a dangling link counts).
bool exists(const std::string& path);

/// Names as a file browser orders them: case-insensitive, runs of digits by their value.
bool browserLess(std::string_view a, std::string_view b);

std::string lastComponent(std::string_view path);
std::string parentFolder(std::string_view path);
std::vector<std::string> components(std::string_view path);

} // namespace quillmoor::FileEntries
