#pragma once

// Everything an engine reports, in order, from whatever thread it arises.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
    /// Shares the record with the engine: work the engine queued before it stopped may still report after the
    /// test (and this log) has ended.
    HostEngine::EventHandler handler() {
        return [events = events_](const HostEvent& event) { events->add(event); };
    }
    /// What arrived since the last take.
    std::vector<HostEvent> take() { return events_->take(); }
    /// Waits, with a limit far above need, until `event` has arrived, and fails the test when it does not come;
    /// returns what arrived since the last take.
    std::vector<HostEvent> awaitEvent(const HostEvent& event) {
        return awaitEvents(
            [&](const std::vector<HostEvent>& events) {
                return std::find(events.begin(), events.end(), event) != events.end();
            },
            ::testing::PrintToString(event));
    }
    /// Waits, with a limit far above need, until what arrived since the last take satisfies `done`, and fails the
    /// test naming `what` when it never does; returns what arrived since the last take.
    template <class Done>
    std::vector<HostEvent> awaitEvents(Done done, const std::string& what) {
        const bool arrived = events_->waitUntil(done);
        const auto events = events_->all();
        if (!arrived) ADD_FAILURE() << "never came: " << what << "; came instead: " << ::testing::PrintToString(events);
        return events;
    }
    /// The texts of the log lines since the last take.
    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        for (const auto& event : events_->all())
            if (auto line = std::get_if<HostEvent::Log>(&event.value)) texts.push_back(line->text);
        return texts;
    }

private:
    std::shared_ptr<Recorder<HostEvent>> events_ = std::make_shared<Recorder<HostEvent>>();
};

} // namespace quillmoor::testing
