#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// A failure of the crypto library: the operation that failed and the library's own text for it.
class CryptoError : public std::runtime_error {
public:
    /// `what` names the operation; `status` is the library's error code (0 when there is none).
    CryptoError(const std::string& what, int status);

    int status() const { return status_; }
    /// The library's text for the status alone ("The signature verification failed"), or `what` without one.
    const std::string& libraryText() const { return libraryText_; }

private:
    int status_;
    std::string libraryText_;
};

} // namespace quillmoor
