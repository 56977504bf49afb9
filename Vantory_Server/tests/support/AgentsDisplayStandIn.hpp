#pragma once

// The agents' display as the engine sees it, answering a viewer's question when the test says: at once with a
// display (or none), or only once released, from a thread of its own, as the real one does from its queue; and
// telling the watching engine that its display is going and has gone, when the test says.
#include "Vantory_Server/agents/AgentDisplayControl.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmoor::testing {

class AgentsDisplayStandIn final : public AgentDisplayControl {
public:
    explicit AgentsDisplayStandIn(std::optional<std::uint32_t> display) : display_(display) {}
    ~AgentsDisplayStandIn() override { release(); }

    void setOnLog(std::function<void(const std::string&)>) override {}
    void prepare(std::function<void()> done) override { done(); }
    void giveBack(const std::string&) override {}
    void viewerWillWatch(std::function<void(std::optional<std::uint32_t>)> answer) override {
        std::unique_lock guard(lock_);
        if (holding_) {
            waiting_.push_back(std::move(answer));
            changed_.notify_all();
            return;
        }
        const auto display = display_;
        guard.unlock();
        answer(display);
    }
    void viewerLeft() override {
        std::lock_guard guard(lock_);
        ++leavings_;
    }
    void setWatchedDisplayEnding(std::function<void()> handler) override {
        std::lock_guard guard(lock_);
        ending_ = std::move(handler);
    }
    void setWatchedDisplayEnded(std::function<void()> handler) override {
        std::lock_guard guard(lock_);
        ended_ = std::move(handler);
    }

    /// The display is about to go: returns once the engine has let go of it, as the real one waits.
    void ending() { notify(ending_); }
    /// The display has gone.
    void ended() { notify(ended_); }

    /// Questions wait until `release`.
    void hold() {
        std::lock_guard guard(lock_);
        holding_ = true;
    }
    /// Answers every waiting question, on a thread of its own; later ones are answered at once.
    void release() {
        std::vector<std::function<void(std::optional<std::uint32_t>)>> answers;
        std::optional<std::uint32_t> display;
        {
            std::lock_guard guard(lock_);
            holding_ = false;
            answers.swap(waiting_);
            display = display_;
        }
        if (answers.empty()) return;
        std::thread([&] {
            for (const auto& answer : answers) answer(display);
        }).join();
    }
    /// Waits, with a limit far above need, until a question is waiting.
    [[nodiscard]] bool awaitQuestion() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !waiting_.empty(); });
    }
    int leavings() {
        std::lock_guard guard(lock_);
        return leavings_;
    }

private:
    void notify(const std::function<void()>& handler) {
        std::function<void()> told;
        {
            std::lock_guard guard(lock_);
            told = handler;
        }
        if (told) told();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    const std::optional<std::uint32_t> display_;
    bool holding_ = false;
    std::vector<std::function<void(std::optional<std::uint32_t>)>> waiting_;
    int leavings_ = 0;
    std::function<void()> ending_;
    std::function<void()> ended_;
};

} // namespace quillmoor::testing
