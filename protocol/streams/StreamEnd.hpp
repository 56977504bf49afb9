#pragma once

#include "protocol/streams/StreamError.hpp"

#include <functional>
#include <optional>

namespace quillmoor {

/// Called once when a stream ends: with nothing when it completed, else with why it ended early.
using StreamEndHandler = std::function<void(std::optional<StreamError>)>;

} // namespace quillmoor
