#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace quillmoor {

/// How fast each address may open new connections to a listening endpoint while its owner holds the limit (while
/// strangers crowd the door): a few at once, then one an interval. A connection over the limit is dropped at its
/// first packet, before anything is kept for it; its client sends that packet again a moment later, as after any
/// loss. What counts is a connection that completes its handshake: one counted at its first packet that never
/// does (a client that gave up and says so) is taken back. Connections are counted whether the limit holds or
/// not, so an address that has just opened many finds its allowance spent once it does.
class NewConnectionLimit {
public:
    using Clock = std::chrono::steady_clock;

    NewConnectionLimit(std::size_t burst, Clock::duration interval);

    /// The limit holds from now until `span` has passed; any thread.
    void hold(Clock::duration span);
    /// Counts a new connection from the IPv4 `address` at `now`; whether it may be made. Network thread only.
    bool admits(std::uint32_t address, Clock::time_point now);
    /// A connection `admits` counted ended before its handshake completed; network thread only.
    void takeBack(std::uint32_t address);

private:
    bool holds(Clock::time_point now) const;
    void forgetWholeAllowances(Clock::time_point now);

    const Clock::duration interval_;
    /// How far ahead of now an address's next allowed connection may lie and it still be let in.
    const Clock::duration tolerance_;
    std::atomic<Clock::rep> heldUntil_{0};
    /// Network thread only: for each address that spent some of its allowance, when the next connection is due
    /// by its rate. An address whose due time has passed has its whole allowance again and is forgotten.
    std::unordered_map<std::uint32_t, Clock::time_point> due_;
    std::size_t forgetAt_;
};

} // namespace quillmoor
