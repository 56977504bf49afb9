#pragma once

#include "bench/soak/SessionRoute.hpp"
#include "protocol/device/RemoteFiles.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor::testing {
class DeviceKeys;
}

namespace quillmoor::bench {

/// The device's file client on a files session of its own.
struct FilesClient {
    std::shared_ptr<SessionRoute> route;
    std::shared_ptr<RemoteFiles> files;

    /// Opens the session, pairing with `pairingCode` when there is one and resuming otherwise, and waits until
    /// it is ready; throws when the host refuses or `patience` passes first.
    static FilesClient open(std::uint16_t port, testing::DeviceKeys& keys, std::optional<std::string> pairingCode,
                            std::chrono::seconds patience);
};

} // namespace quillmoor::bench
