#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::DetachedProcess {

/// Starts `arguments` (the program, found on PATH, then its arguments) with no shell between, in a session of
/// its own, with its standard streams on /dev/null and no other descriptor of ours open, and returns its process id. Nothing waits for it, yet
/// it never stays a zombie. Throws std::runtime_error with the reason when it cannot be started.
std::int64_t spawn(const std::vector<std::string>& arguments);

} // namespace quillmoor::DetachedProcess
