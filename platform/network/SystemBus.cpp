#include "platform/network/SystemBus.hpp"

namespace quillmoor {

std::unique_ptr<SystemBus> SystemBus::open(std::chrono::milliseconds timeout) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return std::unique_ptr<SystemBus>(new SystemBus(bus, timeout));
}

SystemBus::~SystemBus() { sd_bus_flush_close_unref(bus_); }

SystemBus::Message SystemBus::newCall(const std::string& service, const std::string& path,
                                      const std::string& interface, const std::string& method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, service.c_str(), path.c_str(), interface.c_str(),
                                       method.c_str()) < 0)
        return nullptr;
    Message owned(call);
    // Asking must not start a service the machine does not run: its absence is the answer.
    if (sd_bus_message_set_auto_start(call, 0) < 0) return nullptr;
    return owned;
}

SystemBus::Message SystemBus::send(sd_bus_message* call) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
    const int r = sd_bus_call(bus_, call, std::uint64_t(timeout), &error, &reply);
    sd_bus_error_free(&error);
    return Message(r < 0 ? nullptr : reply);
}

SystemBus::Message SystemBus::call(const std::string& service, const std::string& path,
                                   const std::string& interface, const std::string& method) {
    Message message = newCall(service, path, interface, method);
    return message ? send(message.get()) : nullptr;
}

SystemBus::Message SystemBus::property(const std::string& service, const std::string& path,
                                       const std::string& interface, const std::string& name, const char* type) {
    Message get = newCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    if (!get || sd_bus_message_append(get.get(), "ss", interface.c_str(), name.c_str()) < 0) return nullptr;
    Message reply = send(get.get());
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', type) <= 0) return nullptr;
    return reply;
}

std::optional<std::string> SystemBus::stringProperty(const std::string& service, const std::string& path,
                                                     const std::string& interface, const std::string& name) {
    const Message value = property(service, path, interface, name, "s");
    const char* text = nullptr;
    if (!value || sd_bus_message_read(value.get(), "s", &text) <= 0) return std::nullopt;
    return std::string(text);
}

std::optional<std::uint32_t> SystemBus::uint32Property(const std::string& service, const std::string& path,
                                                       const std::string& interface, const std::string& name) {
    const Message value = property(service, path, interface, name, "u");
    std::uint32_t number = 0;
    if (!value || sd_bus_message_read(value.get(), "u", &number) <= 0) return std::nullopt;
    return number;
}

} // namespace quillmoor
