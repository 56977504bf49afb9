#include "platform/quic/QuicConnection.hpp"

#include "platform/quic/QuicConnectionCore.hpp"

namespace quillmoor {

QuicConnection::QuicConnection(std::shared_ptr<QuicConnectionCore> core) : core_(std::move(core)) {}

QuicConnection::~QuicConnection() = default;

void QuicConnection::setStateHandler(StateHandler handler) { core_->setStateHandler(std::move(handler)); }

void QuicConnection::start(SerialQueue queue) { core_->start(std::move(queue)); }

void QuicConnection::send(std::vector<std::uint8_t> bytes, SendCompletion completion) {
    core_->send(std::move(bytes), std::move(completion));
}

void QuicConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    core_->receive(minimum, maximum, std::move(handler));
}

void QuicConnection::setKeepAlive(std::chrono::milliseconds interval) { core_->setKeepAlive(interval); }

void QuicConnection::cancel() { core_->cancel(); }

QuicConnection::State QuicConnection::state() const { return core_->state(); }

std::uint64_t QuicConnection::id() const { return core_->id(); }
std::string QuicConnection::peerAddress() const { return core_->peerAddress(); }
bool QuicConnection::cameBack() const { return core_->cameBack(); }

void QuicConnection::giveReturnToken() { core_->giveReturnToken(); }

std::string_view name(QuicConnection::State state) {
    switch (state) {
    case QuicConnection::State::setup: return "setup";
    case QuicConnection::State::preparing: return "preparing";
    case QuicConnection::State::waiting: return "waiting";
    case QuicConnection::State::ready: return "ready";
    case QuicConnection::State::failed: return "failed";
    case QuicConnection::State::cancelled: return "cancelled";
    }
    return "unknown";
}

} // namespace quillmoor
