#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// The device side's authentication failures; `what()` is the text shown to the user.
class AuthError : public std::runtime_error {
public:
    enum class Kind { notPaired, rejected, hostFailedItsOwnProof, pairingNotOffered, malformedCode, fingerprintMismatch };

    static AuthError notPaired(const std::string& host);
    static AuthError rejected(const std::string& reason);
    static AuthError hostFailedItsOwnProof();
    static AuthError pairingNotOffered();
    static AuthError malformedCode();
    static AuthError fingerprintMismatch();

    Kind kind() const { return kind_; }
    /// The host for `notPaired`, the host's reason for `rejected`, else empty.
    const std::string& value() const { return value_; }

    bool operator==(const AuthError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    AuthError(Kind kind, std::string value, const std::string& description);
    Kind kind_;
    std::string value_;
};

} // namespace quillmoor
