#pragma once

#include "protocol/device/RemoteFiles.hpp"

namespace quillmoor {

/// The one-shot result of one copy: it resolves once, with the host's entry when both the final answer and
/// the stream's end are in (in either order), or with the first failure; later events change nothing. It
/// resolves its future after releasing its own lock.
class RemoteFiles::Outcome {
public:
    using CancelHandler = std::function<void(Outcome&)>;

    /// An outcome already failed with "Cancelled." when `cancel` has been cancelled.
    static std::shared_ptr<Outcome> make(const std::stop_token& cancel);

    std::future<FileEntry> future() { return continuation_.get_future(); }
    void fail(const FileError& error);
    /// Notes the host's entry (when given) and the stream's end (when true).
    void finish(std::optional<FileEntry> entry, bool streamDone);
    bool isResolved();
    /// Runs `handler` on the cancelling thread when `token` is cancelled before this outcome resolves (at
    /// once when it already is). The handler holds the outcome weakly, so the registration ends with it.
    static void cancelWith(const std::shared_ptr<Outcome>& outcome, const std::stop_token& token, CancelHandler handler);

private:
    struct Cancellation {
        std::weak_ptr<Outcome> outcome;
        CancelHandler handler;
        void operator()() const;
    };

    std::mutex lock_;
    std::promise<FileEntry> continuation_;
    bool resolved_ = false;
    std::optional<FileEntry> entry_;
    bool streamDone_ = false;
    std::unique_ptr<std::stop_callback<Cancellation>> cancellation_;
};

} // namespace quillmoor
