#pragma once

#include "Vantory_Server/engine/NetworkAddress.hpp"

#include <QString>

#include <string>

namespace quillmoor {

/// A pairing code as people read it: groups of four separated by spaces ("7QK2 M9XD 4PRT").
QString pairingCodeText(const std::string& code);

/// An entry of the address picker: the address, then "  ·  " and the interface's display name.
QString addressEntryText(const NetworkAddress& address);

} // namespace quillmoor
