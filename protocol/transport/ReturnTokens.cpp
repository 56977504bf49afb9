#include "protocol/transport/ReturnTokens.hpp"

namespace quillmoor {

std::vector<std::uint8_t> ReturnTokens::of(const std::string& host) const {
    std::lock_guard guard(lock_);
    const auto found = tokens_.find(host);
    return found == tokens_.end() ? std::vector<std::uint8_t>() : found->second;
}

void ReturnTokens::keep(const std::string& host, std::vector<std::uint8_t> token) {
    std::lock_guard guard(lock_);
    tokens_[host] = std::move(token);
}

} // namespace quillmoor
