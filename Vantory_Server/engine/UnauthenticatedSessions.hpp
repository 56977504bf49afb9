#pragma once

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
/// that has waited longest from the address that holds the most, so a device that answers within its round trip
/// gets in however many strangers keep connecting, unless they outrun that round trip.
class UnauthenticatedSessions {
public:
    UnauthenticatedSessions(std::size_t limit, std::size_t limitPerAddress);

    /// The limit a newcomer met.
    enum class Crowding { none, overall, fromAddress };
    struct Admission {
        Crowding crowding = Crowding::none;
        /// Whose place the newcomer took: already finished on its behalf, so no other path finishes it.
        std::shared_ptr<PendingConnection> displaced;
    };

    /// Counts `pending`. At its address's share, it takes the place of that address's longest waiting; at the
    /// overall limit, of the longest waiting from the address holding the most (the longest waiting of those
    /// tied).
    Admission admit(const std::shared_ptr<PendingConnection>& pending);
    /// One of them finished, however it ended; one no longer counted is left alone.
    void remove(const PendingConnection& pending);

private:
    struct Waiting {
        std::uint64_t arrival;
        std::shared_ptr<PendingConnection> connection;
    };

    /// Under `lock_`: the queue a place is taken from, or null while there is room for one from `address`.
    std::vector<Waiting>* crowdedQueue(const std::string& address, Crowding& crowding);
    std::vector<Waiting>* busiestQueue();
    /// Under `lock_`.
    void erase(const std::string& address, std::vector<Waiting>::iterator entry);

    const std::size_t limit_;
    const std::size_t limitPerAddress_;
    std::mutex lock_;
    std::uint64_t arrivals_ = 0;
    std::size_t count_ = 0;
    /// Each address's connections, longest waiting first.
    std::map<std::string, std::vector<Waiting>> byAddress_;
};

} // namespace quillmoor
