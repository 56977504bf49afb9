#pragma once

#include "protocol/messages/NetworkReport.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace quillmoor {

/// Decides the encoder's target bitrate from the viewer's network reports and the local send backlog: cuts it
/// at once by a fixed factor when latency shows congestion, raises it by a fixed step while latency stays
/// healthy. The owner carries out each decision; the controller only keeps the number.
class BitrateController {
public:
    struct Configuration {
        /// Floor of every cut, bit/s.
        std::int64_t minimum;
        /// Ceiling of every raise and the starting bitrate, bit/s.
        std::int64_t maximum;
        double healthyLatencyMilliseconds;
        double congestedLatencyMilliseconds;
        double peakLatencyMilliseconds;
        double decreaseFactor;
        /// A raise adds this fraction of `maximum`.
        double increaseFraction;
    };

    struct Action {
        enum class Kind { decreased, increased, hold };

        static Action decreased(std::int64_t to, std::string reason) { return {Kind::decreased, to, std::move(reason)}; }
        static Action increased(std::int64_t to) { return {Kind::increased, to, {}}; }
        static Action hold() { return {Kind::hold, 0, {}}; }

        Kind kind;
        /// The new bitrate, for `decreased` and `increased`.
        std::int64_t to;
        /// A short text for the log, for `decreased`.
        std::string reason;

        bool operator==(const Action&) const = default;
    };

    explicit BitrateController(const Configuration& configuration);

    std::int64_t current() const;
    Action apply(const NetworkReport& report);
    /// `bytes` are waiting to be sent locally.
    Action backlogDetected(std::int64_t bytes);
    /// The encoder now runs at `bitrate` (held to the range): later decisions start from it, with a new healthy
    /// run, so that the controller never decides from a bitrate the encoder does not have.
    void restart(std::int64_t bitrate);

private:
    Action cut(std::string reason);

    const Configuration configuration_;
    mutable std::mutex lock_;
    std::int64_t bitrate_;
    std::int64_t healthyRuns_ = 0;
};

} // namespace quillmoor
