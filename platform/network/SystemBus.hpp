#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

/// A connection to the system bus (`$DBUS_SYSTEM_BUS_ADDRESS` when set) for short questions to services that
/// already run: no call starts a service that is not running, and no call waits longer than `callTimeout`,
/// since the callers ask on the main thread. Failures read as no answer.
class SystemBus {
public:
    static constexpr std::chrono::milliseconds callTimeout{2000};

    struct MessageUnref {
        void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
    };
    using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

    /// Null when there is no system bus to connect to. Each call waits at most `timeout`.
    static std::unique_ptr<SystemBus> open(std::chrono::milliseconds timeout = callTimeout);
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    /// Calls a method that takes no arguments; the reply, or null when the call failed.
    Message call(const std::string& service, const std::string& path, const std::string& interface,
                 const std::string& method);
    std::optional<std::string> stringProperty(const std::string& service, const std::string& path,
                                              const std::string& interface, const std::string& name);
    std::optional<std::uint32_t> uint32Property(const std::string& service, const std::string& path,
                                                const std::string& interface, const std::string& name);

private:
    SystemBus(sd_bus* bus, std::chrono::milliseconds timeout) : bus_(bus), timeout_(timeout) {}
    Message newCall(const std::string& service, const std::string& path, const std::string& interface,
                    const std::string& method);
    Message send(sd_bus_message* call);
    /// Enters the variant of a property's value, whose content has `type`.
    Message property(const std::string& service, const std::string& path, const std::string& interface,
                     const std::string& name, const char* type);

    sd_bus* bus_;
    std::chrono::milliseconds timeout_;
};

} // namespace quillmoor
