#pragma once

#include <string>

namespace quillmoor {

/// The question put to the application when something is already where a job's top-level item goes.
struct TransferConflict {
    /// The name that is taken at the destination.
    std::string name;
    bool sourceIsFolder = false;
    bool existingIsFolder = false;
    bool toMac = false;

    bool operator==(const TransferConflict&) const = default;
};

} // namespace quillmoor
