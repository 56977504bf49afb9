#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quillmoor {

/// The activity log on standard error, so that a server started from a terminal or by a service manager shows
/// what it does: one line per sentence, after the local time to the millisecond.
class StandardErrorLog {
public:
    /// Writes `text` as one line; safe from any thread, as each line is one write.
    static void write(std::string_view text);

    /// The line written for `text` at `when`: "2025-05-01 14:03:07.412 " and the text, with any line break
    /// inside the text made a space, so that a name an agent or a device chose cannot forge a line of its own.
    static std::string line(std::chrono::system_clock::time_point when, std::string_view text);
};

} // namespace quillmoor
