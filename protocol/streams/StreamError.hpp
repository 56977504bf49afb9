#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why a byte stream ended early. Thrown by sinks and handed to end handlers (absent there means completed).
class StreamError : public std::runtime_error {
public:
    enum class Kind { failed, cancelled, timedOut, tooLarge, outOfOrder, closed };

    static StreamError failed(const std::string& reason) { return {Kind::failed, reason}; }
    static StreamError cancelled() { return {Kind::cancelled, "cancelled"}; }
    static StreamError timedOut() { return {Kind::timedOut, "nothing arrived for too long"}; }
    static StreamError tooLarge() { return {Kind::tooLarge, "more data than expected"}; }
    static StreamError outOfOrder() { return {Kind::outOfOrder, "data arrived out of order"}; }
    static StreamError closed() { return {Kind::closed, "the connection closed"}; }

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

    bool operator==(const StreamError& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::failed || std::string(what()) == other.what());
    }

private:
    StreamError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

} // namespace quillmoor
