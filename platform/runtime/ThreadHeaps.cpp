#include "platform/runtime/ThreadHeaps.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quillmoor {

namespace {

struct Listings {
    std::mutex lock;
    std::vector<ThreadHeaps::Listing*> listed;
};

Listings& listings() {
    static Listings instance;
    return instance;
}

} // namespace

ThreadHeaps::Listing::Listing(OnEachThread onEachThread) : onEachThread_(std::move(onEachThread)) {
    auto& all = listings();
    std::lock_guard guard(all.lock);
    all.listed.push_back(this);
}

// Under the lock, so that no call reaches the owner once it is unlisted.
ThreadHeaps::Listing::~Listing() {
    auto& all = listings();
    std::lock_guard guard(all.lock);
    all.listed.erase(std::remove(all.listed.begin(), all.listed.end(), this), all.listed.end());
}

void ThreadHeaps::runOnEach(const std::function<void()>& work) {
    auto& all = listings();
    std::lock_guard guard(all.lock);
    for (Listing* listing : all.listed) listing->onEachThread_(work);
}

} // namespace quillmoor
