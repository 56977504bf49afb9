#pragma once

#include "platform/runtime/Executor.hpp"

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

/// Waits at most `timeout` for a future; nothing when it is not ready by then.
template <class T, class Rep, class Period>
std::optional<T> waitFor(std::future<T>& future, std::chrono::duration<Rep, Period> timeout) {
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

} // namespace quillmoor
