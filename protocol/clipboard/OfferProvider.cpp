#include "protocol/clipboard/OfferProvider.hpp"

#include "protocol/clipboard/ClipboardBridge.hpp"

#include <condition_variable>
#include <mutex>

namespace quillmoor {

/// The result of one waiting fetch: the first of the data and the time-out wins.
struct OfferProvider::Box {
    std::mutex lock;
    std::condition_variable filled;
    bool done = false;
    std::optional<Bytes> data;

    void fill(std::optional<Bytes> result) {
        {
            std::lock_guard guard(lock);
            if (done) return;
            done = true;
            data = std::move(result);
        }
        filled.notify_all();
    }

    std::optional<Bytes> wait() {
        std::unique_lock guard(lock);
        filled.wait(guard, [this] { return done; });
        return std::move(data);
    }
};

void OfferProvider::provide(std::int64_t item, const std::string& type, Completion completion) {
    auto bridge = bridge_.lock();
    if (!bridge) {
        completion(std::nullopt);
        return;
    }
    bridge->fetch(offerID_, item, type, std::move(completion));
}

std::optional<Bytes> OfferProvider::data(std::int64_t item, const std::string& type) {
    auto bridge = bridge_.lock();
    if (!bridge) return std::nullopt;
    auto box = std::make_shared<Box>();
    // The time-out runs on the bridge's clock so that tests can reach it without waiting two minutes.
    TimerHandle timeout = bridge->clock()->schedule(waitLimit, [box] { box->fill(std::nullopt); });
    bridge->fetch(offerID_, item, type, [box](std::optional<Bytes> data) { box->fill(std::move(data)); });
    bridge.reset();
    auto result = box->wait();
    timeout.cancel();
    return result;
}

} // namespace quillmoor
