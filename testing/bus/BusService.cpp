#include "testing/bus/BusService.hpp"

#include <cstring>
#include <stdexcept>

namespace quillmoor::testing {
namespace {

void check(int r, const std::string& what) {
    if (r < 0) throw std::runtime_error("test bus service: " + what + ": " + std::strerror(-r));
}

} // namespace

BusService::BusService(const std::string& address, const std::string& name, const std::vector<Object>& objects) {
    check(sd_bus_new(&bus_), "new");
    try {
        check(sd_bus_set_address(bus_, address.c_str()), "address");
        check(sd_bus_set_bus_client(bus_, 1), "client");
        check(sd_bus_start(bus_), "start");
        for (const auto& object : objects)
            check(sd_bus_add_object_vtable(bus_, nullptr, object.path.c_str(), object.interface.c_str(),
                                           object.vtable, object.userdata),
                  object.path);
        check(sd_bus_request_name(bus_, name.c_str(), 0), name);
    } catch (...) {
        sd_bus_flush_close_unref(bus_);
        throw;
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            if (sd_bus_process(bus_, nullptr) > 0) continue;
            sd_bus_wait(bus_, 50'000);
        }
    });
}

BusService::~BusService() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
}

} // namespace quillmoor::testing
