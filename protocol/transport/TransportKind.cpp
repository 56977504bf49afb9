#include "protocol/transport/TransportKind.hpp"

namespace quillmoor {

std::string_view rawValue(TransportKind kind) { return kind == TransportKind::tcp ? "tcp" : "quic"; }

std::optional<TransportKind> transportKindFromRaw(std::string_view raw) {
    for (auto kind : allTransportKinds)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string_view description(TransportKind kind) {
    return kind == TransportKind::tcp ? "TCP" : "QUIC (a connection per channel, pinned)";
}

} // namespace quillmoor
