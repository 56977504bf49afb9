#include "protocol/device/RemoteFilesOutcome.hpp"

namespace quillmoor {

std::shared_ptr<RemoteFiles::Outcome> RemoteFiles::Outcome::make(const std::stop_token& cancel) {
    auto outcome = std::make_shared<Outcome>();
    if (cancel.stop_requested()) outcome->fail(fileError(StreamError::cancelled()));
    return outcome;
}

void RemoteFiles::Outcome::fail(const FileError& error) {
    {
        std::lock_guard guard(lock_);
        if (resolved_) return;
        resolved_ = true;
    }
    continuation_.set_exception(std::make_exception_ptr(error));
}

void RemoteFiles::Outcome::finish(std::optional<FileEntry> entry, bool streamDone) {
    FileEntry done;
    {
        std::lock_guard guard(lock_);
        if (entry) entry_ = std::move(entry);
        if (streamDone) streamDone_ = true;
        if (resolved_ || !entry_ || !streamDone_) return;
        resolved_ = true;
        done = *entry_;
    }
    continuation_.set_value(std::move(done));
}

bool RemoteFiles::Outcome::isResolved() {
    std::lock_guard guard(lock_);
    return resolved_;
}

void RemoteFiles::Outcome::cancelWith(const std::shared_ptr<Outcome>& outcome, const std::stop_token& token,
                                      CancelHandler handler) {
    // Registered without the lock: an already cancelled token runs the handler right here, and it locks.
    auto registration =
        std::make_unique<std::stop_callback<Cancellation>>(token, Cancellation{outcome, std::move(handler)});
    std::lock_guard guard(outcome->lock_);
    outcome->cancellation_ = std::move(registration);
}

void RemoteFiles::Outcome::Cancellation::operator()() const {
    auto held = outcome.lock();
    if (held && !held->isResolved()) handler(*held);
}

} // namespace quillmoor
