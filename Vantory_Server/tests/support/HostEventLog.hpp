#pragma once

// Everything an engine reports, in order, from whatever thread it arises.
#include "Vantory_Server/engine/HostEngine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quillmoor {

/// How GoogleTest shows an event in a failure.
inline void PrintTo(const HostEvent& event, std::ostream* out) {
    struct Printer {
        std::ostream& out;
        void operator()(const HostEvent::Log& e) const { out << "log(\"" << e.text << "\")"; }
        void operator()(const HostEvent::Listening& e) const {
            out << "listening(" << e.port << ", " << e.fingerprint.value_or("none") << ")";
        }
        void operator()(const HostEvent::Failed& e) const { out << "failed(\"" << e.text << "\")"; }
        void operator()(const HostEvent::ViewersChanged& e) const { out << "viewersChanged(" << e.viewers.size() << ")"; }
        void operator()(const HostEvent::Stats& e) const {
            out << "stats(" << e.sample.captured << " captured, " << e.sample.encoded << " encoded)";
        }
        void operator()(const HostEvent::DisplayChanged& e) const {
            out << "displayChanged(" << e.display.value_or("none") << ")";
        }
        void operator()(const HostEvent::Stopped&) const { out << "stopped"; }
        void operator()(const HostEvent::PairedClientsChanged&) const { out << "pairedClientsChanged"; }
    };
    std::visit(Printer{*out}, event.value);
}

} // namespace quillmoor

namespace quillmoor::testing {

inline HostEvent logLine(std::string text) { return {HostEvent::Log{std::move(text)}}; }

class HostEventLog {
public:
    HostEngine::EventHandler handler() {
        return [this](const HostEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }
    /// What arrived since the last take.
    std::vector<HostEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    /// Waits, with a limit far above need, until `event` has arrived; returns what arrived since the last take.
    std::vector<HostEvent> awaitEvent(const HostEvent& event) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
        return events_;
    }
    /// The texts of the log lines since the last take.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& event : events_)
            if (auto line = std::get_if<HostEvent::Log>(&event.value)) texts.push_back(line->text);
        return texts;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HostEvent> events_;
};

} // namespace quillmoor::testing
