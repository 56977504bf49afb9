#pragma once

// A device's session with the host over real QUIC on loopback: a host-side listener on 127.0.0.1 whose
// sessions are handed to the test as the engine's session setup would receive them, and a device-side peer
// that connects with the channels of a session purpose. The harness end-to-end tests and benchmarks build
// their files, terminal and display sessions on.

#include "platform/system/UserDefaults.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/Channel.hpp"
#include "protocol/wire/Message.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace quillmoor {
class QUICListener;
class QUICPeer;
} // namespace quillmoor

namespace quillmoor::testing {

class DeviceLink {
public:
    /// Given each new session's host-side peer, on the listener's queue: sets its handlers, as the engine does
    /// after authentication (which these links leave out).
    using Adopt = std::function<void(const std::shared_ptr<QUICPeer>& host)>;
    /// Given the device's peer before it connects, to set its handlers.
    using Prepare = std::function<void(const std::shared_ptr<QUICPeer>& device)>;

    /// Listens with a host identity kept in `folder`; the device's trust store lives there too.
    DeviceLink(const std::filesystem::path& folder, Adopt adopt);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    /// Opens a session with `channels` and waits until it is ready; throws when it is not within the tests'
    /// patience. A session still open is dropped first.
    std::shared_ptr<QUICPeer> connect(const std::vector<Channel>& channels, const Prepare& prepare);
    /// The same with the channels `purpose` opens on connecting.
    std::shared_ptr<QUICPeer> connect(SessionPurpose purpose, const Prepare& prepare);
    /// Ends the session at once, as a device that loses its network would.
    void dropConnection();

    /// Sends from the device to the host; does nothing once the session is gone.
    std::function<void(Message)> deviceSender() const;
    /// The device's peer of the open session; null when none is open.
    const std::shared_ptr<QUICPeer>& devicePeer() const { return device_; }

private:
    UserDefaults defaults_;
    TrustStore trust_;
    std::shared_ptr<QUICListener> listener_;
    std::shared_ptr<QUICPeer> device_;
};

} // namespace quillmoor::testing
