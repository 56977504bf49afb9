#include "platform/power/InhibitorLock.hpp"

#include "platform/base/PlatformError.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace quillmoor {
namespace {

constexpr const char* domain = "logind";
// Long enough for a busy logind, short enough that a wedged bus does not stall the caller for good.
constexpr std::uint64_t callTimeoutMicros = 3'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

PlatformError failure(int code, const std::string& what, const sd_bus_error* error = nullptr) {
    std::string text = what + ": ";
    text += error && error->message ? error->message : std::strerror(-code);
    return PlatformError(domain, code, text);
}

} // namespace

InhibitorLock InhibitorLock::take(const std::string& what, const std::string& who, const std::string& why,
                                  const std::string& mode) {
    sd_bus* rawBus = nullptr;
    if (int r = sd_bus_open_system(&rawBus); r < 0) throw failure(r, "no system bus");
    std::unique_ptr<sd_bus, BusUnref> bus(rawBus);

    sd_bus_message* rawCall = nullptr;
    if (int r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit");
        r < 0)
        throw failure(r, "logind inhibit failed");
    std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
    if (int r = sd_bus_message_append(call.get(), "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str()); r < 0)
        throw failure(r, "logind inhibit failed");

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call(bus.get(), call.get(), callTimeoutMicros, &error, &rawReply);
    if (r < 0) {
        PlatformError e = failure(r, "logind inhibit failed", &error);
        sd_bus_error_free(&error);
        throw e;
    }
    std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
    int fd = -1;
    if (int read = sd_bus_message_read(reply.get(), "h", &fd); read < 0) throw failure(read, "logind inhibit failed");
    // The reply owns its descriptor; the lock lives as long as our own copy.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) throw failure(-errno, "logind inhibit failed");
    return InhibitorLock(own);
}

InhibitorLock::InhibitorLock(InhibitorLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InhibitorLock::~InhibitorLock() {
    if (fd_ >= 0) close(fd_);
}

} // namespace quillmoor
