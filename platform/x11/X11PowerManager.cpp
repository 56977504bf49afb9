#include "platform/x11/X11PowerManager.hpp"

#include "platform/base/PlatformError.hpp"
#include "platform/power/InhibitorLock.hpp"
#include "platform/x11/X11Connection.hpp"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

namespace quillmoor {

X11PowerManager::X11PowerManager(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->raw();
    const auto* saver = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (saver && saver->present) {
        XcbReply<xcb_screensaver_query_version_reply_t> version(
            xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
        hasScreenSaver_ = version != nullptr;
    }
    const auto* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
    if (dpms && dpms->present) {
        XcbReply<xcb_dpms_capable_reply_t> capable(xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
        hasDpms_ = capable && capable->capable;
    }
}

X11PowerManager::~X11PowerManager() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, inhibitor] : held_)
        if (!inhibitor) suspendScreenSaver(false);
}

std::int32_t X11PowerManager::suspendScreenSaver(bool suspend) {
    if (!hasScreenSaver_) return unavailable;
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_screensaver_suspend_checked(c, suspend ? 1 : 0)));
    if (error) return -std::int32_t(error->error_code);
    return connection_->isBroken() ? unavailable : 0;
}

PowerAssertion X11PowerManager::createAssertion(PowerAssertionType type, const std::string& name) {
    std::unique_ptr<InhibitorLock> inhibitor;
    if (type == PowerAssertionType::preventUserIdleDisplaySleep) {
        // The server counts suspensions per client, so every assertion holds one of its own.
        if (const std::int32_t status = suspendScreenSaver(true); status != 0) return {status, 0};
    } else {
        try {
            inhibitor = std::make_unique<InhibitorLock>(InhibitorLock::take("idle:sleep", "Vantory Server", name, "block"));
        } catch (const PlatformError& error) {
            return {static_cast<std::int32_t>(error.code() != 0 ? error.code() : unavailable), 0};
        }
    }
    std::lock_guard lock(mutex_);
    const std::uint32_t id = nextID_++;
    held_.emplace(id, std::move(inhibitor));
    return {0, id};
}

void X11PowerManager::releaseAssertion(std::uint32_t id) {
    std::unique_ptr<InhibitorLock> inhibitor;
    {
        std::lock_guard lock(mutex_);
        const auto it = held_.find(id);
        if (it == held_.end()) return;
        inhibitor = std::move(it->second);
        held_.erase(it);
    }
    if (!inhibitor) suspendScreenSaver(false);
}

void X11PowerManager::declareUserActivity(const std::string&) {
    xcb_connection_t* c = connection_->raw();
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    if (hasDpms_) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
    xcb_flush(c);
}

bool X11PowerManager::isDisplayAsleep() {
    if (!hasDpms_) return false;
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
    return info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
}

} // namespace quillmoor
