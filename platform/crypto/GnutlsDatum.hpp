#pragma once

// Small RAII helpers for GnuTLS datums and handles, private to the crypto library.
#include "platform/base/Bytes.hpp"

#include <gnutls/gnutls.h>

namespace quillmoor::gnutls_support {

/// A datum GnuTLS allocated; freed with gnutls_free.
struct OwnedDatum {
    gnutls_datum_t datum{nullptr, 0};
    OwnedDatum() = default;
    OwnedDatum(const OwnedDatum&) = delete;
    OwnedDatum& operator=(const OwnedDatum&) = delete;
    ~OwnedDatum() { gnutls_free(datum.data); }
    Bytes bytes() const { return Bytes(datum.data, datum.data + datum.size); }
};

// GnuTLS takes const-less datum pointers for input it only reads.
inline gnutls_datum_t view(ByteView bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

/// A coordinate or scalar exported without leading zeros, left-padded to `width` bytes.
/// False when it is longer than `width`.
bool appendPadded(Bytes& out, const gnutls_datum_t& value, std::size_t width);

} // namespace quillmoor::gnutls_support
