#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quillmoor {

/// How many connections are still authenticating, in all and from each source address.
class UnauthenticatedSessions {
public:
    UnauthenticatedSessions(std::int64_t limit, std::int64_t limitPerAddress)
        : limit_(limit), limitPerAddress_(limitPerAddress) {}

    enum class Admission { counted, full, fullFromAddress };

    /// Counts one more from `address` unless the limit, or that address's share of it, is reached.
    Admission raise(const std::string& address) {
        std::lock_guard guard(lock_);
        if (count_ >= limit_) return Admission::full;
        std::int64_t& fromAddress = perAddress_[address];
        if (fromAddress >= limitPerAddress_) return Admission::fullFromAddress;
        ++fromAddress;
        ++count_;
        return Admission::counted;
    }
    /// One of them finished, however it ended.
    void lower(const std::string& address) {
        std::lock_guard guard(lock_);
        --count_;
        if (auto found = perAddress_.find(address); found != perAddress_.end() && --found->second <= 0)
            perAddress_.erase(found);
    }

private:
    const std::int64_t limit_;
    const std::int64_t limitPerAddress_;
    std::mutex lock_;
    std::int64_t count_ = 0;
    std::map<std::string, std::int64_t> perAddress_;
};

} // namespace quillmoor
