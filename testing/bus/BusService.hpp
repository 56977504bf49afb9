#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

/// A service on a test bus: it owns `name`, serves the given objects and answers on a thread of its own until
/// it is destroyed. The vtables and their user data must outlive it.
class BusService {
public:
    struct Object {
        std::string path;
        std::string interface;
        const sd_bus_vtable* vtable;
        void* userdata;
    };

    /// Throws std::runtime_error when the bus refuses the connection, an object or the name.
    BusService(const std::string& address, const std::string& name, const std::vector<Object>& objects);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

private:
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace quillmoor::testing
