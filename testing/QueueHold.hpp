#pragma once

#include "platform/runtime/SerialQueue.hpp"
#include "testing/Patience.hpp"

#include <future>
#include <memory>

namespace quillmoor::testing {

/// Keeps a serial queue busy, as a device whose application stops taking what arrives: nothing posted to the
/// queue after the hold runs until the hold is released (at the latest when it goes). A device that reads on
/// that queue stops reading, and what the other side sends piles up in the transport.
class QueueHold {
public:
    explicit QueueHold(SerialQueue queue) {
        queue.post([reached = reached_, released = released_->get_future().share()] {
            reached->set_value();
            released.wait();
        });
    }
    ~QueueHold() { release(); }
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;

    /// Waits until the queue has reached the hold, so everything posted before it has run; false when it
    /// does not within the tests' patience.
    [[nodiscard]] bool awaitHeld() {
        return reachedFuture_.wait_for(patience) == std::future_status::ready;
    }
    /// The queue goes on with what waited behind the hold.
    void release() {
        if (!released_) return;
        released_->set_value();
        released_.reset();
    }

private:
    std::shared_ptr<std::promise<void>> reached_ = std::make_shared<std::promise<void>>();
    std::future<void> reachedFuture_ = reached_->get_future();
    std::unique_ptr<std::promise<void>> released_ = std::make_unique<std::promise<void>>();
};

} // namespace quillmoor::testing
