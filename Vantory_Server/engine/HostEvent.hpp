#pragma once

#include "Vantory_Server/engine/StatsSample.hpp"
#include "Vantory_Server/engine/ViewerSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmoor {

/// What an engine reports to the host model, on whatever thread it arises.
struct HostEvent {
    /// One activity-log sentence.
    struct Log {
        std::string text;
        bool operator==(const Log&) const = default;
    };
    /// The listener is up.
    struct Listening {
        std::uint16_t port = 0;
        std::optional<std::string> fingerprint;
        bool operator==(const Listening&) const = default;
    };
    /// The listener failed after start; the sentence for the user.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    /// Every connected device: display viewers, then file clients, then terminal clients, each in order of
    /// arrival.
    struct ViewersChanged {
        std::vector<ViewerSnapshot> viewers;
        bool operator==(const ViewersChanged&) const = default;
    };
    struct Stats {
        StatsSample sample;
        bool operator==(const Stats&) const = default;
    };
    /// What display is being served; none when nothing is.
    struct DisplayChanged {
        std::optional<std::string> display;
        bool operator==(const DisplayChanged&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct PairedClientsChanged {
        bool operator==(const PairedClientsChanged&) const = default;
    };

    std::variant<Log, Listening, Failed, ViewersChanged, Stats, DisplayChanged, Stopped, PairedClientsChanged> value;

    bool operator==(const HostEvent&) const = default;
};

} // namespace quillmoor
