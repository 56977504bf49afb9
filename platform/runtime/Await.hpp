#pragma once

#include "platform/runtime/Executor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <type_traits>

namespace quillmoor {

/// Runs `work` on `executor` and waits for its result. Never call it from the executor's own thread.
template <class Work>
auto runAndWait(Executor& executor, Work work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    executor.post([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

/// Runs `work` on `queue` and waits for its result, or runs it at once when the caller is already on `queue`,
/// where waiting would never end. Every accessor that blocks for a queue's state goes through here, so none
/// deadlocks when it is called from the queue's own callbacks.
template <class Work>
auto runOnQueue(SerialQueue& queue, Work work) -> std::invoke_result_t<Work> {
    if (queue.isCurrent()) return work();
    return runAndWait(queue, std::move(work));
}

/// Waits at most `timeout` for a future; nothing when it is not ready by then.
template <class T, class Rep, class Period>
std::optional<T> waitFor(std::future<T>& future, std::chrono::duration<Rep, Period> timeout) {
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

} // namespace quillmoor
