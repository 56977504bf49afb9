#include "Vantory_Server/ui/PairingTexts.hpp"

#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor {

QString pairingCodeText(const std::string& code) {
    return QString::fromStdString(PairingCode::formatted(code)).replace(QLatin1Char('-'), QLatin1Char(' '));
}

QString addressEntryText(const NetworkAddress& address) {
    return QString::fromStdString(address.address) + QStringLiteral("  ·  ") +
           QString::fromStdString(address.interfaceName);
}

} // namespace quillmoor
