#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why the agent socket could not start listening; the description is the sentence the owner logs.
class AgentSocketError : public std::runtime_error {
public:
    enum class Kind { pathTooLong, inUse, system };

    static AgentSocketError pathTooLong(const std::string& path);
    static AgentSocketError inUse(const std::string& path);
    /// `call` is "socket", "bind" or "listen"; the operating system's text for `errorNumber` is appended.
    static AgentSocketError system(const std::string& call, int errorNumber);

    Kind kind() const { return kind_; }
    /// The socket path for `pathTooLong` and `inUse`, the failed call for `system`.
    const std::string& subject() const { return subject_; }
    int errorNumber() const { return errorNumber_; }

private:
    AgentSocketError(Kind kind, std::string subject, int errorNumber, const std::string& description);
    Kind kind_;
    std::string subject_;
    int errorNumber_;
};

} // namespace quillmoor
