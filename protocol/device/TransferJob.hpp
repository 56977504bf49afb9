#pragma once

#include "protocol/wire/Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

/// What the device's application is shown of one copy or move between the device and the Mac: a copy of the
/// queue's record, taken when the queue published it.
struct TransferJob {
    enum class State { preparing, running, waitingForConnection, finished, failed, cancelled };

    Uuid id;
    /// The single source's name, or the number of sources followed by " items".
    std::string title;
    bool toMac = false;
    /// The originals are removed once everything is copied.
    bool isMove = false;
    State state = State::preparing;
    /// 0 until the job is planned.
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    /// 0 until the job is planned.
    std::int64_t totalFiles = 0;
    /// Files copied successfully.
    std::int64_t doneFiles = 0;
    /// One line per problem: a name, ": " and a message.
    std::vector<std::string> failures;

    /// Finished, failed or cancelled: nothing more happens to the job.
    bool isOver() const { return state == State::finished || state == State::failed || state == State::cancelled; }

    bool operator==(const TransferJob&) const = default;
};

} // namespace quillmoor
