#include "Vantory_Server/engine/UnauthenticatedSessions.hpp"

#include "Vantory_Server/engine/PendingConnection.hpp"

#include <algorithm>

namespace quillmoor {

UnauthenticatedSessions::UnauthenticatedSessions(std::size_t limit, std::size_t limitPerAddress)
    : limit_(limit), limitPerAddress_(limitPerAddress) {}

UnauthenticatedSessions::Admission UnauthenticatedSessions::admit(const std::shared_ptr<PendingConnection>& pending) {
    const std::string& address = pending->address();
    Admission admission;
    std::lock_guard guard(lock_);
    while (auto* queue = crowdedQueue(address, admission.crowding)) {
        const std::string from = queue->front().connection->address();
        auto displaced = queue->front().connection;
        erase(from, queue->begin());
        // One its deadline or failure finished meanwhile frees its place by itself; the search starts over.
        if (displaced->claim()) {
            admission.displaced = std::move(displaced);
            break;
        }
    }
    byAddress_[address].push_back({arrivals_++, pending});
    ++count_;
    return admission;
}

void UnauthenticatedSessions::remove(const PendingConnection& pending) {
    std::lock_guard guard(lock_);
    const auto queue = byAddress_.find(pending.address());
    if (queue == byAddress_.end()) return;
    const auto entry = std::find_if(queue->second.begin(), queue->second.end(),
                                    [&](const Waiting& waiting) { return waiting.connection.get() == &pending; });
    if (entry != queue->second.end()) erase(pending.address(), entry);
}

std::vector<UnauthenticatedSessions::Waiting>* UnauthenticatedSessions::crowdedQueue(const std::string& address,
                                                                                     Crowding& crowding) {
    crowding = Crowding::none;
    if (const auto own = byAddress_.find(address);
        own != byAddress_.end() && own->second.size() >= limitPerAddress_) {
        crowding = Crowding::fromAddress;
        return &own->second;
    }
    if (count_ < limit_) return nullptr;
    crowding = Crowding::overall;
    return busiestQueue();
}

std::vector<UnauthenticatedSessions::Waiting>* UnauthenticatedSessions::busiestQueue() {
    std::vector<Waiting>* busiest = nullptr;
    for (auto& entry : byAddress_) {
        auto& queue = entry.second;
        if (!busiest || queue.size() > busiest->size() ||
            (queue.size() == busiest->size() && queue.front().arrival < busiest->front().arrival))
            busiest = &queue;
    }
    return busiest;
}

void UnauthenticatedSessions::erase(const std::string& address, std::vector<Waiting>::iterator entry) {
    auto& queue = byAddress_.at(address);
    queue.erase(entry);
    --count_;
    if (queue.empty()) byAddress_.erase(address);
}

} // namespace quillmoor
