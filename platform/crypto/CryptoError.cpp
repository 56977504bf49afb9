#include "platform/crypto/CryptoError.hpp"

#include <gnutls/gnutls.h>

namespace quillmoor {

namespace {

std::string statusText(const std::string& what, int status) {
    if (status == 0) return what;
    const char* text = gnutls_strerror(status);
    return text ? std::string(text) : what;
}

} // namespace

CryptoError::CryptoError(const std::string& what, int status)
    : std::runtime_error(status == 0 ? what : what + ": " + statusText(what, status)), status_(status),
      libraryText_(statusText(what, status)) {}

} // namespace quillmoor
