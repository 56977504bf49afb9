#pragma once

#include "protocol/wire/Date.hpp"
#include "protocol/wire/Uuid.hpp"

#include <string>

namespace quillmoor {

/// One activity-log line, stamped when it was appended. The text is the sentence as its source produced it.
struct LogLine {
    Uuid id;
    Date date;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

} // namespace quillmoor
