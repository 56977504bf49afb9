#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// Failures of the device protocol's QUIC transport that are its own rather than the network's.
class QUICError : public std::runtime_error {
public:
    enum class Kind { untrustedHost, timedOut, badPreamble };

    /// The host presented another key than the one pinned for it (fingerprints in full).
    static QUICError untrustedHost(const std::string& expected, const std::string& presented);
    static QUICError timedOut(double seconds);
    static QUICError badPreamble();

    Kind kind() const { return kind_; }
    const std::string& expected() const { return expected_; }
    const std::string& presented() const { return presented_; }
    double seconds() const { return seconds_; }

private:
    QUICError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
    std::string expected_;
    std::string presented_;
    double seconds_ = 0;
};

} // namespace quillmoor
