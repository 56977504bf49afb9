#include "bench/soak/SessionRoute.hpp"

#include "bench/soak/DeviceSession.hpp"

namespace quillmoor::bench {

void SessionRoute::use(std::shared_ptr<DeviceSession> session) {
    std::lock_guard guard(lock_);
    session_ = std::move(session);
}

void SessionRoute::send(const Message& message) {
    if (auto session = current()) session->send(message);
}

std::int64_t SessionRoute::pending() {
    auto session = current();
    return session ? session->pendingBytes() : 0;
}

void SessionRoute::close() {
    std::shared_ptr<DeviceSession> session;
    {
        std::lock_guard guard(lock_);
        session.swap(session_);
    }
    if (session) session->close();
}

std::shared_ptr<DeviceSession> SessionRoute::current() {
    std::lock_guard guard(lock_);
    return session_;
}

} // namespace quillmoor::bench
