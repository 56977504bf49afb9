#pragma once

namespace quillmoor {

/// The application's answer to a `TransferConflict`.
struct ConflictAnswer {
    enum class Choice { replace, skip, keepBoth };

    Choice choice = Choice::skip;
    /// The choice settles the job's later conflicts without asking.
    bool applyToAll = false;

    bool operator==(const ConflictAnswer&) const = default;
};

} // namespace quillmoor
