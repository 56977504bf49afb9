#include "platform/crypto/GnutlsDatum.hpp"

namespace quillmoor::gnutls_support {

bool appendPadded(Bytes& out, const gnutls_datum_t& value, std::size_t width) {
    std::size_t size = value.size;
    const unsigned char* data = value.data;
    // Some exports keep a sign byte in front of a magnitude with its top bit set.
    while (size > width && *data == 0) {
        ++data;
        --size;
    }
    if (size > width) return false;
    out.insert(out.end(), width - size, 0);
    out.insert(out.end(), data, data + size);
    return true;
}

} // namespace quillmoor::gnutls_support
