#include "core/display/RestorerWindowCarrier.hpp"

#include "core/display/WindowRestorer.hpp"
#include "platform/base/PlatformError.hpp"

namespace quillmoor {

RestorerWindowCarrier::RestorerWindowCarrier(std::shared_ptr<WindowRestorer> restorer,
                                             std::shared_ptr<DisplayList> displays)
    : restorer_(std::move(restorer)), displays_(std::move(displays)) {}

std::optional<DisplayRect> RestorerWindowCarrier::displayBounds(std::uint32_t displayID) {
    try {
        return displays_->bounds(displayID);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

std::size_t RestorerWindowCarrier::snapshot(const DisplayRect& bounds) {
    std::vector<WindowSnapshot> found = restorer_->snapshot(bounds, WindowRestorer::OwnWindows::taken);
    std::lock_guard lock(lock_);
    last_ = std::move(found);
    return last_.size();
}

std::size_t RestorerWindowCarrier::restore(const DisplayRect& from, const DisplayRect& to) {
    std::vector<WindowSnapshot> windows;
    {
        std::lock_guard lock(lock_);
        windows = last_;
    }
    return std::size_t(restorer_->restore(windows, from, to));
}

} // namespace quillmoor
