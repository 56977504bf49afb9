#pragma once

// Strangers at a host's door: from each of many addresses, sessions that are challenged and never answer, each
// opened again without pause as soon as the host refuses or drops it, or as soon as it is not let in at once (its
// first packets dropped), as a crowd that means to keep paired devices out would. For the tests and benchmarks
// of admission: a device on a long path still has to get in past them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

class StrangerCrowd {
public:
    /// `each` strangers from every one of `addresses` (loopback addresses of this machine) at the host on
    /// 127.0.0.1:`port`; they begin at once.
    StrangerCrowd(std::uint16_t port, const std::vector<std::string>& addresses, int each);
    /// Every stranger leaves.
    ~StrangerCrowd();
    StrangerCrowd(const StrangerCrowd&) = delete;
    StrangerCrowd& operator=(const StrangerCrowd&) = delete;

    /// Sessions opened so far.
    std::uint64_t opened() const { return opened_; }
    /// Sessions the host challenged so far: it counted them as authenticating.
    std::uint64_t challenged() const { return challenged_; }
    /// Sessions the host refused so far: a newer one took their places.
    std::uint64_t refused() const { return refused_; }
    /// Sessions the host did not let in at all so far: their first packets were dropped.
    std::uint64_t turnedAway() const { return turnedAway_; }

    /// Loopback addresses 127.0.0.<first> to 127.0.0.<first + count - 1>.
    static std::vector<std::string> loopbackAddresses(int first, int count);

private:
    struct Stranger;

    void run();
    /// Opens the stranger's next session once the last one is over.
    void renew(Stranger& stranger);

    const std::uint16_t port_;
    std::vector<std::unique_ptr<Stranger>> strangers_;
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::uint64_t> challenged_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> turnedAway_{0};
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

} // namespace quillmoor::testing
