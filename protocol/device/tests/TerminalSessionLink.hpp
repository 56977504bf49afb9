#pragma once

// A device's terminal session with the host over real QUIC on loopback: the host side runs the listener and
// gives each session a link of a real terminal service, as the engine does for a terminal purpose.

#include "core/terminal/TerminalService.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/HandlerGate.hpp"

#include <filesystem>
#include <future>
#include <stdexcept>

namespace quillmoor::testing {

class TerminalSessionLink {
public:
    TerminalSessionLink(const std::filesystem::path& folder, std::shared_ptr<TerminalService> service)
        : defaults_(folder / "device-defaults.json"), trust_(defaults_), service_(std::move(service)),
          listener_(QUICListener::make()) {
        listener_->setOnPeer([this](const std::shared_ptr<QUICPeer>& peer) { adopt(peer); });
        listener_->start(0, folder / "host");
    }
    /// No message reaches the test's handlers once this returns.
    ~TerminalSessionLink() {
        gate_->close();
        dropConnection();
        listener_->stop();
    }
    TerminalSessionLink(const TerminalSessionLink&) = delete;
    TerminalSessionLink& operator=(const TerminalSessionLink&) = delete;

    /// Opens a terminal session whose messages go to `onMessage` (on the peer's queue); returns its sender.
    std::function<void(Message)> connect(std::function<void(const Message&)> onMessage) {
        std::promise<void> ready;
        auto peer = QUICPeer::client("127.0.0.1", *listener_->port(), trust_, {}, SerialQueue("com.veltar.quillmoor.test.terminal"));
        peer->setOnMessage([gate = gate_, onMessage = std::move(onMessage)](Message message) {
            gate->pass([&] { onMessage(message); });
        });
        auto once = std::make_shared<std::once_flag>();
        peer->setOnReady([&ready, once] { std::call_once(*once, [&] { ready.set_value(); }); });
        peer->startAsClient(SessionPurpose::terminal);
        if (ready.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("the terminal session did not connect");
        peer->setOnReady({});
        peer_ = peer;
        return [weak = std::weak_ptr<QUICPeer>(peer)](Message message) {
            if (auto p = weak.lock()) p->send(message);
        };
    }

    /// Ends the session at once, as a device that loses its network would.
    void dropConnection() {
        if (!peer_) return;
        peer_->cancel();
        peer_.reset();
    }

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
    UserDefaults defaults_;
    TrustStore trust_;
    std::shared_ptr<TerminalService> service_;
    std::shared_ptr<QUICListener> listener_;
    std::shared_ptr<QUICPeer> peer_;
};

} // namespace quillmoor::testing
