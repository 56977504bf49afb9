#include "testing/DeviceLink.hpp"

#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/EnvironmentRanges.hpp"
#include "testing/Patience.hpp"

#include <future>
#include <mutex>
#include <stdexcept>

namespace quillmoor::testing {

DeviceLink::DeviceLink(const std::filesystem::path& folder, Adopt adopt)
    : defaults_(folder / "device-defaults.json"), trust_(defaults_), listener_(QUICListener::make()) {
    listener_->setOnPeer(std::move(adopt));
    listener_->start(choosePort(SOCK_DGRAM), folder / "host");
}

DeviceLink::~DeviceLink() {
    dropConnection();
    listener_->stop();
}

std::shared_ptr<QUICPeer> DeviceLink::connect(const std::vector<Channel>& channels, const Prepare& prepare) {
    dropConnection();
    auto peer =
        QUICPeer::client("127.0.0.1", *listener_->port(), trust_, {}, SerialQueue("com.veltar.quillmoor.test.device"));
    prepare(peer);
    auto ready = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    peer->setOnReady([ready, once] { std::call_once(*once, [&] { ready->set_value(); }); });
    peer->startAsClient(channels);
    if (ready->get_future().wait_for(patience) != std::future_status::ready)
        throw std::runtime_error("the device's session did not connect");
    peer->setOnReady({});
    device_ = peer;
    return peer;
}

std::shared_ptr<QUICPeer> DeviceLink::connect(SessionPurpose purpose, const Prepare& prepare) {
    return connect(opensOnConnect(purpose), prepare);
}

void DeviceLink::dropConnection() {
    if (!device_) return;
    device_->cancel();
    device_.reset();
}

std::function<void(Message)> DeviceLink::deviceSender() const {
    return [weak = std::weak_ptr<QUICPeer>(device_)](Message message) {
        if (auto peer = weak.lock()) peer->send(message);
    };
}

} // namespace quillmoor::testing
