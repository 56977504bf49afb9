#pragma once

#include "Vantory_Server/model/HostStatus.hpp"
#include "Vantory_Server/ui/Tint.hpp"

#include <QString>

#include <cstdint>

namespace quillmoor {

/// How a window tells the server's state: the status dot's colour and the text beside it.
struct StatusLook {
    Tint tint;
    QString text;

    /// The menu-bar panel's: "Stopped", "Starting…", "Running", or the failure itself.
    static StatusLook ofPanel(const HostStatus& status);
    /// The sidebar's, which names the configured port: "Off · devices cannot connect", "Starting on port 7377…",
    /// "Listening on port 7377", "Could not start".
    static StatusLook ofSidebar(const HostStatus& status, std::uint16_t port);

    bool operator==(const StatusLook&) const = default;
};

} // namespace quillmoor
