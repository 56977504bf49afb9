#pragma once

#include "protocol/messages/AuthChallenge.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quillmoor {

class MessagePeer;
class QUICPeer;

/// One connection still authenticating: the challenge it was sent and the one-shot flag that lets exactly one
/// of its finishing paths (result, refusal, deadline, failure) finish it. Its handlers share it; it holds the
/// connection weakly, so a connection that went away is not kept by its own handlers.
class PendingConnection {
public:
    /// `cameBack`: the device showed that the host let it in before, from the same address.
    PendingConnection(std::weak_ptr<QUICPeer> connection, AuthChallenge challenge, std::string fingerprint,
                      std::string address, bool cameBack = false)
        : connection_(std::move(connection)), challenge_(std::move(challenge)), fingerprint_(std::move(fingerprint)),
          address_(std::move(address)), cameBack_(cameBack) {}

    std::shared_ptr<MessagePeer> connection() const;
    /// The device is authenticated: its transport gives it what it shows when it comes back.
    void letIn() const;
    const AuthChallenge& challenge() const { return challenge_; }
    /// The host fingerprint the challenge was made with ("" when the listener had none).
    const std::string& fingerprint() const { return fingerprint_; }
    /// Where the connection came from.
    const std::string& address() const { return address_; }
    bool cameBack() const { return cameBack_; }

    bool isFinished() const {
        std::lock_guard guard(lock_);
        return finished_;
    }
    /// True for the one caller that finishes it; every later caller gets false and does nothing further.
    bool claim() {
        std::lock_guard guard(lock_);
        return !std::exchange(finished_, true);
    }

private:
    const std::weak_ptr<QUICPeer> connection_;
    const AuthChallenge challenge_;
    const std::string fingerprint_;
    const std::string address_;
    const bool cameBack_;
    mutable std::mutex lock_;
    bool finished_ = false;
};

} // namespace quillmoor
