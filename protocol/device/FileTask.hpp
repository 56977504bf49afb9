#pragma once

#include "protocol/wire/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace quillmoor {

/// One file to copy. The queue and the copy that runs it share it: every field but `reportedBytes` belongs to
/// the queue's lock; `reportedBytes` has its own, taken by the copy's progress reports on the stream threads.
class FileTask {
public:
    struct Upload {
        std::filesystem::path local;
        std::string remote;
    };
    struct Download {
        std::string remote;
        /// The folder the person chose: nothing below it is reached through a link.
        std::filesystem::path folder;
        /// Where the file goes below `folder`, names joined with "/".
        std::string relative;

        std::filesystem::path local() const { return folder / relative; }
    };
    /// The source and the destination.
    using Kind = std::variant<Upload, Download>;
    enum class State { pending, running, done, failed, skipped };

    FileTask(int top, Kind kind, std::uint64_t size, std::optional<Date> modified,
             std::optional<std::int64_t> permissions, bool replace)
        : top(top), kind(std::move(kind)), size(size), modified(modified), permissions(permissions), replace(replace) {}

    /// The index of the top-level item the file belongs to.
    int top;
    Kind kind;
    /// The file's facts when it was planned.
    std::uint64_t size;
    std::optional<Date> modified;
    std::optional<std::int64_t> permissions;
    /// An existing destination file may be replaced.
    bool replace;

    State state = State::pending;
    /// Bytes of this file already counted in the job's `doneBytes`.
    std::uint64_t done = 0;
    /// The next run may continue a partial copy.
    bool resume = false;
    /// Cancels the copy in flight.
    std::optional<std::stop_source> handle;
    /// The position in the job's tasks.
    int index = 0;

    /// The name a failure line gives the file: the last component of its source.
    std::string sourceName() const;
    /// Whether the copy in flight was stopped by this side (its job was cancelled), not by the Mac.
    bool wasCancelledHere() const { return handle && handle->stop_requested(); }

    void report(std::uint64_t bytes) {
        std::lock_guard guard(lock_);
        reportedBytes_ = bytes;
    }
    std::uint64_t reportedBytes() const {
        std::lock_guard guard(lock_);
        return reportedBytes_;
    }

private:
    mutable std::mutex lock_;
    /// The latest file position the copy in flight reported.
    std::uint64_t reportedBytes_ = 0;
};

} // namespace quillmoor
