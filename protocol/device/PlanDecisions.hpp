#pragma once

#include "protocol/device/ConflictAnswer.hpp"

#include <map>
#include <optional>
#include <string>

namespace quillmoor {

/// What a job's planning settled about its top-level sources, kept for the job's life so that planning it
/// again (after a lost connection or a retry) neither looks at the destination again nor asks again.
struct PlanDecisions {
    /// Where one source goes.
    struct Decision {
        /// The name it takes in the destination folder.
        std::string name;
        /// Its files may replace what is there (it replaces, or merges into, what the destination holds).
        bool merge = false;

        bool operator==(const Decision&) const = default;
    };

    /// By the source's position in the job's sources; no value means the source is skipped.
    std::map<int, std::optional<Decision>> decided;
    /// The answer the person gave for every later conflict of this job.
    std::optional<ConflictAnswer::Choice> applyToAll;
};

} // namespace quillmoor
