#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmoor {

enum class TransportKind { tcp, quic };

inline constexpr std::array<TransportKind, 2> allTransportKinds{TransportKind::tcp, TransportKind::quic};

std::string_view rawValue(TransportKind kind);
/// Exact, case-sensitive match of the raw value.
std::optional<TransportKind> transportKindFromRaw(std::string_view raw);
std::string_view description(TransportKind kind);

} // namespace quillmoor
