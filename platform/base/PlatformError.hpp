#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// A failure reported by the window system, kept whole so that callers can name it: its domain ("X11"),
/// its code in the domain's numbering, and its text. what() is the text.
class PlatformError : public std::runtime_error {
public:
    PlatformError(std::string domain, long code, const std::string& text)
        : std::runtime_error(text), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }

private:
    std::string domain_;
    long code_;
};

} // namespace quillmoor
