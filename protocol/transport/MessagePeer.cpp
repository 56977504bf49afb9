#include "protocol/transport/MessagePeer.hpp"

#include <stdexcept>

namespace quillmoor {

void MessagePeer::setOnMessage(MessageHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onMessage_ = std::move(handler);
}

void MessagePeer::setOnReady(ReadyHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onReady_ = std::move(handler);
}

void MessagePeer::setOnFailed(FailedHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onFailed_ = std::move(handler);
}

void MessagePeer::setOnSent(SentHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onSent_ = std::move(handler);
}

MessagePeer::MessageHandler MessagePeer::onMessage() const {
    std::lock_guard lock(handlersMutex_);
    return onMessage_;
}

MessagePeer::ReadyHandler MessagePeer::onReady() const {
    std::lock_guard lock(handlersMutex_);
    return onReady_;
}

MessagePeer::FailedHandler MessagePeer::onFailed() const {
    std::lock_guard lock(handlersMutex_);
    return onFailed_;
}

void MessagePeer::deliver(Message message) const {
    if (auto handler = onMessage()) handler(std::move(message));
}

void MessagePeer::announceReady() const {
    if (auto handler = onReady()) handler();
}

void MessagePeer::announceFailure(std::exception_ptr error) const {
    if (auto handler = onFailed()) handler(error);
}

void MessagePeer::announceSent() const {
    SentHandler handler;
    {
        std::lock_guard lock(handlersMutex_);
        handler = onSent_;
    }
    if (handler) handler();
}

std::string failureText(std::exception_ptr error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace quillmoor
