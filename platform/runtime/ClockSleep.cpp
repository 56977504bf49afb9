#include "platform/runtime/ClockSleep.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillmoor {
namespace {

// Rung when the clock lets go of the timer's work: after running it, or when it drops it unrun (a stopped
// clock), so that a sleeper never outlives its clock.
class Waking {
public:
    struct Bell {
        std::mutex lock;
        std::condition_variable_any rung;
        bool done = false;
    };

    explicit Waking(std::shared_ptr<Bell> bell) : bell_(std::move(bell)) {}
    ~Waking() {
        {
            std::lock_guard guard(bell_->lock);
            bell_->done = true;
        }
        bell_->rung.notify_all();
    }
    Waking(const Waking&) = delete;
    Waking& operator=(const Waking&) = delete;

private:
    std::shared_ptr<Bell> bell_;
};

} // namespace

void sleepOn(Clock& clock, Clock::Duration delay) { sleepOn(clock, delay, std::stop_token()); }

bool sleepOn(Clock& clock, Clock::Duration delay, std::stop_token stop) {
    auto bell = std::make_shared<Waking::Bell>();
    auto timer = clock.schedule(delay, [waking = std::make_shared<Waking>(bell)] {});
    std::unique_lock guard(bell->lock);
    const bool due = bell->rung.wait(guard, stop, [&] { return bell->done; });
    guard.unlock();
    timer.cancel();
    return due;
}

} // namespace quillmoor
