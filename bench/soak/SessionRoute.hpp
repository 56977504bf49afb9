#pragma once

#include "protocol/wire/Message.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace quillmoor::bench {

class DeviceSession;

/// Where the messages of one client go: the session it was opened on, once that is ready.
class SessionRoute {
public:
    void use(std::shared_ptr<DeviceSession> session);
    void send(const Message& message);
    std::int64_t pending();
    void close();

private:
    std::shared_ptr<DeviceSession> current();

    std::mutex lock_;
    std::shared_ptr<DeviceSession> session_;
};

} // namespace quillmoor::bench
