#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmoor {

/// The text of the pairing QR code: "quillmoor://pair?" and the query items in order.
namespace PairingURL {

/// A query item; an item without a value is written as its name alone.
using Item = std::pair<std::string, std::optional<std::string>>;

/// Every value is percent-encoded as UTF-8, leaving only the unreserved characters (letters, digits, "-", ".",
/// "_", "~") as they are, so that names with spaces, quotes or "&" survive a QR reader's parsing.
std::string text(const std::vector<Item>& items);

} // namespace PairingURL

} // namespace quillmoor
