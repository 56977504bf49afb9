#include "core/agents/AgentSocketError.hpp"

#include <cstring>

namespace quillmoor {

AgentSocketError::AgentSocketError(Kind kind, std::string subject, int errorNumber, const std::string& description)
    : std::runtime_error(description), kind_(kind), subject_(std::move(subject)), errorNumber_(errorNumber) {}

AgentSocketError AgentSocketError::pathTooLong(const std::string& path) {
    return AgentSocketError(Kind::pathTooLong, path, 0, "socket path is too long: " + path);
}

AgentSocketError AgentSocketError::inUse(const std::string& path) {
    return AgentSocketError(Kind::inUse, path, 0,
                            "another copy of Vantory Server is already serving agents at " + path);
}

AgentSocketError AgentSocketError::system(const std::string& call, int errorNumber) {
    return AgentSocketError(Kind::system, call, errorNumber, call + " failed: " + std::strerror(errorNumber));
}

} // namespace quillmoor
