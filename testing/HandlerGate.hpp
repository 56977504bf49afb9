#pragma once

#include <mutex>

namespace quillmoor::testing {

/// What a connection's handlers reach a test's objects through, so that none reaches them once they are gone:
/// a handler in flight holds the gate, closing waits for it, and after closing a handler does nothing.
/// Recursive, since a handler's send may fail its connection and call the next handler inline.
class HandlerGate {
public:
    template <class Work>
    void pass(Work&& work) {
        std::lock_guard guard(lock_);
        if (open_) work();
    }
    void close() {
        std::lock_guard guard(lock_);
        open_ = false;
    }

private:
    std::recursive_mutex lock_;
    bool open_ = true;
};

} // namespace quillmoor::testing
