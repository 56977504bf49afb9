#pragma once

// Admits in-memory viewers through the entry admission uses, several at once and without a device each.
#include "Vantory_Server/engine/HostEngine.hpp"
#include "protocol/transport/MessagePeer.hpp"

#include <memory>
#include <string>

namespace quillmoor {

struct HostEngineTestAccess {
    /// The viewer's client id is made of its name, so viewers of different names are different devices.
    static void addViewer(HostEngine& engine, const std::shared_ptr<MessagePeer>& connection,
                          const std::string& name) {
        engine.admitted(connection, SessionPurpose::display, name, Bytes(16, std::uint8_t(name.size())));
    }
    /// The queue admission and every device's messages run on.
    static SerialQueue listenerQueue(HostEngine& engine) { return engine.listenerQueue(); }
};

} // namespace quillmoor
