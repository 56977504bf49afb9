#pragma once

#include <cstdint>

namespace quillmoor {

struct TransportDefaults {
    /// The plain TCP transport's port.
    static constexpr std::uint16_t defaultPort = 7377;
};

} // namespace quillmoor
