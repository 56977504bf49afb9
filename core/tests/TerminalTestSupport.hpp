#pragma once

// A device's side of a terminal connection for tests: it records what the host sends and reports a send
// backlog that the test controls, and it waits (with a generous safety limit, never as a measurement) for
// what a real shell will produce.

#include "core/terminal/TerminalLink.hpp"
#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "testing/Eventually.hpp"
#include "testing/TestFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

class FakeDevice {
public:
    /// Backlog = bytes of terminal data sent to this device and not yet drained by the test.
    TerminalLink::Send sender() {
        return [state = state_](Message message) {
            std::lock_guard lock(state->mutex);
            if (message.type == MessageType::terminalData) {
                state->sentData += message.payload.size();
                state->zeroBytes += static_cast<std::uint64_t>(std::count(message.payload.begin(), message.payload.end(), 0));
                if (!state->keepData) message.payload.clear();
            }
            if (message.type == MessageType::terminalExit) state->sawExit = true;
            state->messages.push_back(std::move(message));
            ++state->version;
            state->changed.notify_all();
        };
    }
    TerminalLink::Backlog backlogger() {
        return [state = state_]() -> std::int64_t {
            std::lock_guard lock(state->mutex);
            const auto backlog = static_cast<std::int64_t>(state->sentData - state->drained);
            state->maxBacklog = std::max(state->maxBacklog, backlog);
            return backlog;
        };
    }
    std::shared_ptr<TerminalLink> link(Bytes clientID = bytesOf("device-1"), std::string name = "iPad") {
        return std::make_shared<TerminalLink>(std::move(clientID), std::move(name), sender(), backlogger(),
                                              std::weak_ptr<TerminalService>());
    }

    /// For floods of output: count the bytes (and the zero bytes) but keep none of them.
    void keepNoData() {
        std::lock_guard lock(state_->mutex);
        state_->keepData = false;
    }
    std::uint64_t zeroBytes() const {
        std::lock_guard lock(state_->mutex);
        return state_->zeroBytes;
    }

    void drainAll() {
        std::lock_guard lock(state_->mutex);
        state_->drained = state_->sentData;
    }
    std::int64_t maxBacklog() const {
        std::lock_guard lock(state_->mutex);
        return state_->maxBacklog;
    }
    std::int64_t currentBacklog() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<std::int64_t>(state_->sentData - state_->drained);
    }
    bool sawExit() const {
        std::lock_guard lock(state_->mutex);
        return state_->sawExit;
    }
    std::uint64_t dataBytes() const {
        std::lock_guard lock(state_->mutex);
        return state_->sentData;
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(state_->mutex);
        return state_->messages;
    }
    /// Every terminal data payload, in order.
    std::string output() const {
        std::string text;
        for (const auto& m : messages()) {
            if (m.type == MessageType::terminalData) text.append(m.payload.begin(), m.payload.end());
        }
        return text;
    }
    std::vector<TerminalOpened> opened() const {
        std::vector<TerminalOpened> all;
        for (const auto& m : messages()) {
            if (m.type == MessageType::terminalOpened) all.push_back(TerminalOpened::decode(m.payload));
        }
        return all;
    }
    std::vector<TerminalExit> exits() const {
        std::vector<TerminalExit> all;
        for (const auto& m : messages()) {
            if (m.type == MessageType::terminalExit) all.push_back(TerminalExit::decode(m.payload));
        }
        return all;
    }

    [[nodiscard]] bool waitFor(const std::function<bool(const FakeDevice&)>& condition) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(state_->mutex);
        for (;;) {
            const auto seen = state_->version;
            lock.unlock();
            if (condition(*this)) return true;
            lock.lock();
            if (!state_->changed.wait_until(lock, deadline, [&] { return state_->version != seen; })) return false;
        }
    }
    [[nodiscard]] bool waitForOutput(const std::string& text) const {
        return waitFor([&](const FakeDevice& d) { return d.output().find(text) != std::string::npos; });
    }
    [[nodiscard]] std::optional<TerminalExit> waitForExit() const {
        if (!waitFor([](const FakeDevice& d) { return !d.exits().empty(); })) return std::nullopt;
        return exits().front();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Message> messages;
        std::uint64_t sentData = 0;
        std::uint64_t drained = 0;
        std::int64_t maxBacklog = 0;
        std::uint64_t zeroBytes = 0;
        bool keepData = true;
        bool sawExit = false;
        std::uint64_t version = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A private folder for files a shell touches to say it got somewhere.
class Scratch {
public:
    std::string file(const std::string& name) const { return (folder_.path() / name).string(); }
    [[nodiscard]] bool waitForFile(const std::string& name) const {
        return eventually([&] { return std::filesystem::exists(folder_.path() / name); });
    }

private:
    TempFolder folder_;
};

inline Message input(const std::string& text) { return Message(MessageType::terminalData, bytesOf(text)); }

/// Whether a process exists at all (a zombie still does).
inline bool processExists(pid_t pid) { return kill(pid, 0) == 0; }

} // namespace quillmoor::testing
