#pragma once

#include "protocol/wire/Uuid.hpp"

#include <QMetaObject>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class HostModel;

/// The activity log on standard error, so that a server started from a terminal or by a service manager shows
/// what it does: each line the model appends, after the local time to the millisecond when it was appended.
class StandardErrorLog {
public:
    /// Writes every line `model` appends from now on; `model` must outlive this. Made on the main thread.
    explicit StandardErrorLog(const HostModel& model);
    ~StandardErrorLog();
    StandardErrorLog(const StandardErrorLog&) = delete;
    StandardErrorLog& operator=(const StandardErrorLog&) = delete;

    /// The line written for `text` at `when`: "2025-05-01 14:03:07.412 " and the text, with any line break
    /// inside the text made a space, so that a name an agent or a device chose cannot forge a line of its own.
    static std::string line(std::chrono::system_clock::time_point when, std::string_view text);

private:
    void writeNewLines();

    const HostModel& model_;
    std::optional<Uuid> lastWritten_;
    QMetaObject::Connection connection_;
};

} // namespace quillmoor
