#pragma once

#include <string>
#include <sys/types.h>

namespace quillmoor::testing {

/// A private message bus standing in for the system bus, which this machine does not run. It listens on a
/// socket file (never an abstract socket), so that processes in another network namespace reach it too.
class PrivateBus {
public:
    /// Throws std::runtime_error when dbus-daemon does not start.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
};

} // namespace quillmoor::testing
