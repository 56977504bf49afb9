#include "testing/bus/FakeNetworkServices.hpp"

#include <cstring>

namespace quillmoor::testing {
namespace {

std::string devicePath(std::size_t index) { return "/org/freedesktop/NetworkManager/Devices/" + std::to_string(index + 1); }

} // namespace

FakeNetworkManager::FakeNetworkManager(const std::string& busAddress, std::vector<Device> devices)
    : devices_(std::move(devices)) {
    static constexpr sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetDevices", "", "ao", getDevices, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable device[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Interface", "s", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("DeviceType", "u", deviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    const std::string name = "org.freedesktop.NetworkManager";
    std::vector<BusService::Object> objects{{"/org/freedesktop/NetworkManager", name, manager, this}};
    for (std::size_t i = 0; i < devices_.size(); ++i)
        objects.push_back({devicePath(i), name + ".Device", device, &devices_[i]});
    service_ = std::make_unique<BusService>(busAddress, name, objects);
}

int FakeNetworkManager::getDevices(sd_bus_message* call, void* self, sd_bus_error*) {
    const auto& devices = static_cast<FakeNetworkManager*>(self)->devices_;
    sd_bus_message* reply = nullptr;
    if (int r = sd_bus_message_new_method_return(call, &reply); r < 0) return r;
    int r = sd_bus_message_open_container(reply, 'a', "o");
    for (std::size_t i = 0; r >= 0 && i < devices.size(); ++i)
        r = sd_bus_message_append(reply, "o", devicePath(i).c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int FakeNetworkManager::deviceProperty(sd_bus*, const char*, const char*, const char* property,
                                       sd_bus_message* reply, void* device, sd_bus_error*) {
    const auto* d = static_cast<const Device*>(device);
    if (std::strcmp(property, "Interface") == 0) return sd_bus_message_append(reply, "s", d->interface.c_str());
    return sd_bus_message_append(reply, "u", d->type);
}

FakeAvahi::FakeAvahi(const std::string& busAddress, std::string fqdn) : fqdn_(std::move(fqdn)) {
    static constexpr sd_bus_vtable server[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetHostNameFqdn", "", "s", getHostNameFqdn, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    service_ = std::make_unique<BusService>(busAddress, "org.freedesktop.Avahi",
                                            std::vector<BusService::Object>{{"/", "org.freedesktop.Avahi.Server",
                                                                             server, this}});
}

int FakeAvahi::getHostNameFqdn(sd_bus_message* call, void* self, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "s", static_cast<FakeAvahi*>(self)->fqdn_.c_str());
}

FakeHostnameService::FakeHostnameService(const std::string& busAddress, std::string prettyName)
    : prettyName_(std::move(prettyName)) {
    static constexpr sd_bus_vtable hostname[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PrettyHostname", "s", prettyHostname, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    service_ = std::make_unique<BusService>(
        busAddress, "org.freedesktop.hostname1",
        std::vector<BusService::Object>{{"/org/freedesktop/hostname1", "org.freedesktop.hostname1", hostname, this}});
}

int FakeHostnameService::prettyHostname(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                        void* self, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakeHostnameService*>(self)->prettyName_.c_str());
}

} // namespace quillmoor::testing
