#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor {

/// What a device shows a host to say the host let it in before: the last token each host gave it, by the host
/// name or address it connects to, kept in memory for as long as the device keeps this object. A host that knows
/// its token lets the device in ahead of strangers crowding its door, from the address the token was given at.
/// Any thread.
class ReturnTokens {
public:
    /// The token to show `host`; empty when it gave none.
    std::vector<std::uint8_t> of(const std::string& host) const;
    void keep(const std::string& host, std::vector<std::uint8_t> token);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::uint8_t>> tokens_;
};

} // namespace quillmoor
