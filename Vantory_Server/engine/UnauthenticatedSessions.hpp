#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor {

class PendingConnection;

/// The connections still authenticating, in all and from each source address, in the order they came. The
/// places are shared fairly rather than first come: when they are full, a newcomer takes the place of the one
/// that has waited longest from the address that holds the most, and of addresses that hold as many, from the one
/// that has opened the most lately. Strangers who keep connecting are the ones that make way, and a device that
/// connects once keeps its place until it answers, unless the strangers come from so many addresses that each
/// opens as few as the device did. A device that showed it was let in before, from the same address, makes way
/// for none but another such device.
class UnauthenticatedSessions {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    /// How long an address's openings count towards how much it opened lately: each counts less by a factor of
    /// e in this time.
    static constexpr std::chrono::minutes openingsMemory{1};

    UnauthenticatedSessions(std::size_t limit, std::size_t limitPerAddress);

    /// The limit a newcomer met.
    enum class Crowding { none, overall, fromAddress };
    struct Admission {
        Crowding crowding = Crowding::none;
        /// Whose place the newcomer took: already finished on its behalf, so no other path finishes it.
        std::shared_ptr<PendingConnection> displaced;
        /// Every place it could take is held by devices let in before: it is not counted and must go.
        bool turnedAway = false;
    };

    /// Counts `pending`, arriving at `now`. At its address's share, it takes the place of that address's longest
    /// waiting; at the overall limit, of the longest waiting from the address holding the most (of those tied,
    /// the one that opened the most lately, then the one waiting longest). Only a newcomer that came back takes
    /// the place of one that came back.
    Admission admit(const std::shared_ptr<PendingConnection>& pending, TimePoint now);
    /// One of them finished, however it ended; one no longer counted is left alone.
    void remove(const PendingConnection& pending);

private:
    struct Waiting {
        std::uint64_t arrival;
        std::shared_ptr<PendingConnection> connection;
    };
    using Queue = std::vector<Waiting>;
    /// How much an address opened lately: its openings, each counting less as it ages.
    struct Openings {
        double weight = 0;
        TimePoint updated;
        double weightAt(TimePoint now) const;
    };
    /// Whom a newcomer is after: the limit it met, and the one whose place it takes (null when it finds room,
    /// or when none may make way for it).
    struct Choice {
        Crowding crowding = Crowding::none;
        Queue* queue = nullptr;
        Queue::iterator entry;
    };

    /// Under `lock_`.
    Choice choosePlace(const PendingConnection& newcomer, TimePoint now);
    Choice busiestPlace(bool newcomerCameBack, TimePoint now);
    /// The longest waiting of `queue` that makes way for a newcomer; the end when none does.
    static Queue::iterator firstMakingWay(Queue& queue, bool newcomerCameBack);
    /// Under `lock_`: counts an opening from `address`; forgets addresses long quiet once there are many.
    void noteOpening(const std::string& address, TimePoint now);
    /// Under `lock_`.
    void erase(const std::string& address, Queue::iterator entry);

    const std::size_t limit_;
    const std::size_t limitPerAddress_;
    std::mutex lock_;
    std::uint64_t arrivals_ = 0;
    std::size_t count_ = 0;
    /// Each address's connections, longest waiting first.
    std::map<std::string, Queue> byAddress_;
    std::map<std::string, Openings> openings_;
};

} // namespace quillmoor
