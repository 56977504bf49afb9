#include "protocol/transport/QUICError.hpp"

#include "protocol/pairing/HostIdentity.hpp"

#include <cmath>

namespace quillmoor {

QUICError QUICError::untrustedHost(const std::string& expected, const std::string& presented) {
    QUICError error(Kind::untrustedHost,
                    "the host presented a different key than the one pinned for it.\nexpected  " +
                        HostIdentity::shortForm(expected) + "\npresented " + HostIdentity::shortForm(presented) +
                        "\nIf the host was reset this is expected and the pin has to be forgotten; otherwise "
                        "something is impersonating it.");
    error.expected_ = expected;
    error.presented_ = presented;
    return error;
}

QUICError QUICError::timedOut(double seconds) {
    QUICError error(Kind::timedOut,
                    "no channel connected within " + std::to_string(static_cast<long long>(std::trunc(seconds))) +
                        "s");
    error.seconds_ = seconds;
    return error;
}

QUICError QUICError::badPreamble() { return {Kind::badPreamble, "a connection did not identify its session"}; }

} // namespace quillmoor
