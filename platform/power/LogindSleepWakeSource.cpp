#include "platform/power/LogindSleepWakeSource.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

int pollTimeoutMillis(sd_bus* bus) {
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(bus, &due) < 0 || due == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    if (due <= nowMicros) return 0;
    return static_cast<int>((due - nowMicros + 999) / 1000);
}

class LogindObservation final : public SleepWakeSource::Observation {
public:
    explicit LogindObservation(SleepWakeSource::Handler handler)
        : handler_(std::move(handler)), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          thread_([this] { run(); }) {}

    ~LogindObservation() override {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, that is, when the thread has been told already.
        [[maybe_unused]] const ssize_t told = stop_ >= 0 ? write(stop_, &one, sizeof one) : 0;
        thread_.join();
        if (stop_ >= 0) close(stop_);
    }

private:
    static int prepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
        static_cast<LogindObservation*>(self)->handler_(sleeping ? SleepWakeSource::Transition::willSleep
                                                                  : SleepWakeSource::Transition::didWake);
        return 0;
    }

    // Everything that talks to the bus runs here, asynchronously, so that stopping is never held up by it.
    void run() {
        if (stop_ < 0) return;
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return;
        if (sd_bus_match_signal_async(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", prepareForSleep,
                                      nullptr, this) >= 0)
            serve(bus);
        sd_bus_flush_close_unref(bus);
    }

    void serve(sd_bus* bus) {
        for (;;) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {stop_, POLLIN, 0}};
            if (poll(fds, 2, pollTimeoutMillis(bus)) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
        }
    }

    SleepWakeSource::Handler handler_;
    const int stop_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<SleepWakeSource::Observation> LogindSleepWakeSource::observe(Handler handler) {
    return std::make_unique<LogindObservation>(std::move(handler));
}

} // namespace quillmoor
