#pragma once

#include <chrono>

namespace quillmoor {

/// A moment, kept as seconds since 2001-01-01 00:00:00 UTC: the form in which dates travel and are stored.
struct Date {
    /// Seconds between the Unix epoch and 2001-01-01.
    static constexpr double referenceOffset = 978'307'200.0;

    double secondsSinceReference = 0;

    static Date now() { return fromSystem(std::chrono::system_clock::now()); }
    static Date fromUnixSeconds(double seconds) { return {seconds - referenceOffset}; }
    static Date fromSystem(std::chrono::system_clock::time_point t) {
        return fromUnixSeconds(std::chrono::duration<double>(t.time_since_epoch()).count());
    }
    double unixSeconds() const { return secondsSinceReference + referenceOffset; }

    auto operator<=>(const Date&) const = default;
};

} // namespace quillmoor
