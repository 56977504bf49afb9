#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// Where a board gets the data it promised for the items of one write.
class ClipboardProvider {
public:
    using Completion = std::function<void(std::optional<Bytes>)>;

    virtual ~ClipboardProvider() = default;

    /// Fetches one type of one item and calls `completion` with the bytes, or with nothing.
    virtual void provide(std::int64_t item, const std::string& type, Completion completion) = 0;
    /// The same, waiting for the result.
    virtual std::optional<Bytes> data(std::int64_t item, const std::string& type) = 0;
};

} // namespace quillmoor
