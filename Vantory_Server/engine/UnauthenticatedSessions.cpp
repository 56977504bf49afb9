#include "Vantory_Server/engine/UnauthenticatedSessions.hpp"

#include "Vantory_Server/engine/PendingConnection.hpp"

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

/// Addresses whose openings are remembered before the quiet ones are forgotten.
constexpr std::size_t rememberedOpeners = 1024;
/// An address whose openings weigh less than this is as quiet as one never seen.
constexpr double forgottenWeight = 0.01;

} // namespace

UnauthenticatedSessions::UnauthenticatedSessions(std::size_t limit, std::size_t limitPerAddress)
    : limit_(limit), limitPerAddress_(limitPerAddress) {}

double UnauthenticatedSessions::Openings::weightAt(TimePoint now) const {
    const double age = std::chrono::duration<double>(now - updated).count();
    return weight * std::exp(-std::max(age, 0.0) / std::chrono::duration<double>(openingsMemory).count());
}

UnauthenticatedSessions::Admission UnauthenticatedSessions::admit(const std::shared_ptr<PendingConnection>& pending,
                                                                  TimePoint now) {
    const std::string& address = pending->address();
    Admission admission;
    std::lock_guard guard(lock_);
    noteOpening(address, now);
    while (true) {
        const Choice choice = choosePlace(*pending, now);
        admission.crowding = choice.crowding;
        if (choice.crowding == Crowding::none) break;
        if (!choice.queue) {
            admission.turnedAway = true;
            return admission;
        }
        auto displaced = choice.entry->connection;
        erase(displaced->address(), choice.entry);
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

UnauthenticatedSessions::Choice UnauthenticatedSessions::choosePlace(const PendingConnection& newcomer,
                                                                     TimePoint now) {
    if (const auto own = byAddress_.find(newcomer.address());
        own != byAddress_.end() && own->second.size() >= limitPerAddress_) {
        const auto entry = firstMakingWay(own->second, newcomer.cameBack());
        if (entry == own->second.end()) return {Crowding::fromAddress};
        return {Crowding::fromAddress, &own->second, entry};
    }
    if (count_ < limit_) return {};
    return busiestPlace(newcomer.cameBack(), now);
}

UnauthenticatedSessions::Choice UnauthenticatedSessions::busiestPlace(bool newcomerCameBack, TimePoint now) {
    Choice busiest{Crowding::overall};
    double busiestOpenings = 0;
    for (auto& [address, queue] : byAddress_) {
        const auto entry = firstMakingWay(queue, newcomerCameBack);
        if (entry == queue.end()) continue;
        const auto found = openings_.find(address);
        // In whole openings, so that what little is left of long ago does not set two addresses apart.
        const double opened = found == openings_.end() ? 0 : std::round(found->second.weightAt(now));
        const bool busier = !busiest.queue || queue.size() > busiest.queue->size() ||
                            (queue.size() == busiest.queue->size() &&
                             (opened > busiestOpenings ||
                              (opened == busiestOpenings && entry->arrival < busiest.entry->arrival)));
        if (!busier) continue;
        busiest = {Crowding::overall, &queue, entry};
        busiestOpenings = opened;
    }
    return busiest;
}

UnauthenticatedSessions::Queue::iterator UnauthenticatedSessions::firstMakingWay(Queue& queue, bool newcomerCameBack) {
    return std::find_if(queue.begin(), queue.end(), [&](const Waiting& waiting) {
        return newcomerCameBack || !waiting.connection->cameBack();
    });
}

void UnauthenticatedSessions::noteOpening(const std::string& address, TimePoint now) {
    if (openings_.size() >= rememberedOpeners)
        std::erase_if(openings_, [&](const auto& entry) { return entry.second.weightAt(now) < forgottenWeight; });
    Openings& openings = openings_[address];
    openings = {openings.weightAt(now) + 1, now};
}

void UnauthenticatedSessions::erase(const std::string& address, Queue::iterator entry) {
    auto& queue = byAddress_.at(address);
    queue.erase(entry);
    --count_;
    if (queue.empty()) byAddress_.erase(address);
}

} // namespace quillmoor
