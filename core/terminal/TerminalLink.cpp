#include "core/terminal/TerminalLink.hpp"

#include "core/terminal/TerminalService.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalSize.hpp"
#include "protocol/wire/Json.hpp"

namespace quillmoor {
namespace {

template <class Payload>
std::optional<Payload> decoded(ByteView payload) {
    try {
        return Payload::decode(payload);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

TerminalLink::TerminalLink(Bytes clientID, std::string name, Send send, Backlog backlog,
                           std::weak_ptr<TerminalService> service)
    : clientID_(std::move(clientID)),
      name_(std::move(name)),
      send_(std::move(send)),
      backlog_(std::move(backlog)),
      service_(std::move(service)) {}

bool TerminalLink::handle(const Message& message) {
    auto service = service_.lock();
    if (!service) return false;
    switch (message.type) {
    case MessageType::terminalOpen:
        // A payload that does not decode is ignored without an answer.
        if (auto request = decoded<TerminalOpen>(message.payload)) service->open(shared_from_this(), *request);
        return true;
    case MessageType::terminalData:
        service->input(clientID_, message.payload);
        return true;
    case MessageType::terminalResize:
        if (auto size = decoded<TerminalSize>(message.payload)) service->resize(clientID_, size->columns, size->rows);
        return true;
    case MessageType::terminalClose:
        service->closeFromDevice(*this);
        return true;
    default:
        return false;
    }
}

void TerminalLink::disconnected() {
    if (auto service = service_.lock()) service->detach(shared_from_this());
}

} // namespace quillmoor
