#pragma once

// A device's terminal session with the host over real QUIC on loopback: the host side runs the listener and
// gives each session a link of a real terminal service, as the engine does for a terminal purpose.

#include "core/terminal/TerminalService.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/DeviceLink.hpp"
#include "testing/HandlerGate.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace quillmoor::testing {

class TerminalSessionLink {
public:
    TerminalSessionLink(const std::filesystem::path& folder, std::shared_ptr<TerminalService> service)
        : service_(std::move(service)),
          link_(folder, [this, gate = gate_](const std::shared_ptr<QUICPeer>& peer) {
              gate->pass([&] { adopt(peer); });
          }) {}
    /// No message reaches the test's handlers once this returns.
    ~TerminalSessionLink() { gate_->close(); }
    TerminalSessionLink(const TerminalSessionLink&) = delete;
    TerminalSessionLink& operator=(const TerminalSessionLink&) = delete;

    /// Opens a terminal session whose messages go to `onMessage` (on the peer's queue); returns its sender.
    std::function<void(Message)> connect(std::function<void(const Message&)> onMessage) {
        link_.connect(SessionPurpose::terminal, [&](const std::shared_ptr<QUICPeer>& peer) {
            peer->setOnMessage([gate = gate_, onMessage = std::move(onMessage)](Message message) {
                gate->pass([&] { onMessage(message); });
            });
        });
        return link_.deviceSender();
    }
    /// Ends the session at once, as a device that loses its network would.
    void dropConnection() { link_.dropConnection(); }

private:
    void adopt(const std::shared_ptr<QUICPeer>& peer) {
        std::weak_ptr<QUICPeer> weak = peer;
        auto link = service_->link(
            bytesOf("device-1"), "iPad",
            [weak](Message m) {
                if (auto p = weak.lock()) p->send(m);
            },
            [weak] {
                auto p = weak.lock();
                return p ? p->pendingBytes() : std::int64_t{0};
            });
        peer->setOnMessage([link](Message message) { link->handle(message); });
        peer->setOnFailed([link](std::exception_ptr) { link->disconnected(); });
    }

    std::shared_ptr<HandlerGate> gate_ = std::make_shared<HandlerGate>();
    std::shared_ptr<TerminalService> service_;
    // Last, so that it stops listening and drops the session before the rest goes.
    DeviceLink link_;
};

} // namespace quillmoor::testing
