#include "core/display/WindowRestorer.hpp"

#include "platform/screen/WindowAccess.hpp"

#include <algorithm>
#include <unistd.h>

namespace quillmoor {

namespace {

double scale(double target, double source) { return source > 0 ? target / source : 1; }

/// Inside [minimum, maximum − size] where the window fits, at the minimum edge where it does not.
double place(double mapped, double minimum, double maximum, double size) {
    return std::min(std::max(mapped, minimum), std::max(minimum, maximum - size));
}

} // namespace

WindowRestorer::WindowRestorer(std::shared_ptr<WindowAccess> windows) : windows_(std::move(windows)) {}

bool WindowRestorer::isTrusted() const { return windows_->isTrusted(); }

std::vector<WindowSnapshot> WindowRestorer::snapshot(const DisplayRect& displayBounds, OwnWindows own) {
    std::vector<WindowSnapshot> found;
    const std::int32_t self = getpid();
    for (const ApplicationWindows& application : windows_->applications()) {
        if (!application.regular || (application.pid == self && own == OwnWindows::left)) continue;
        for (std::size_t index = 0; index < application.windows.size(); ++index) {
            const WindowElement window = application.windows[index];
            const std::optional<DisplayRect> frame = windows_->frame(window);
            if (!frame || !displayBounds.contains(frame->x, frame->y)) continue;
            const WindowIdentity identity{application.pid, std::int64_t(index)};
            remember(identity, {frame->width, frame->height});
            found.push_back(
                {identity, application.name.empty() ? "?" : application.name, windows_->title(window), *frame, window});
        }
    }
    return found;
}

void WindowRestorer::remember(const WindowIdentity& identity, WindowSize size) {
    std::lock_guard lock(lock_);
    auto [entry, added] = desiredSize_.try_emplace(identity, size);
    if (!added && size.width * size.height > entry->second.width * entry->second.height) entry->second = size;
}

std::optional<WindowSize> WindowRestorer::desiredSize(const WindowIdentity& identity) const {
    std::lock_guard lock(lock_);
    const auto entry = desiredSize_.find(identity);
    if (entry == desiredSize_.end()) return std::nullopt;
    return entry->second;
}

int WindowRestorer::restore(const std::vector<WindowSnapshot>& snapshots, const DisplayRect& from,
                            const DisplayRect& to) {
    if (!(from.width > 0) || !(from.height > 0) || snapshots.empty()) return 0;
    int moved = 0;
    for (const WindowSnapshot& window : snapshots) {
        const WindowSize desired =
            desiredSize(window.identity).value_or(WindowSize{window.frame.width, window.frame.height});
        const DisplayRect target = plan(window.frame, desired, from, to);
        if (windows_->setSize(window.element, target.width, target.height) &&
            windows_->setPosition(window.element, target.x, target.y))
            ++moved;
    }
    return moved;
}

// A window going back to the very area it was noted in goes back exactly where it stood, as its owner left it,
// even partly past the area's edge: pulled inside, it would come back elsewhere than it was.
DisplayRect WindowRestorer::plan(const DisplayRect& frame, WindowSize desired, const DisplayRect& from,
                                 const DisplayRect& to) {
    if (from == to) return frame;
    const double mappedX = (frame.x - from.x) * scale(to.width, from.width) + to.x;
    const double mappedY = (frame.y - from.y) * scale(to.height, from.height) + to.y;
    double width = std::min(to.width, std::max(desired.width, frame.width));
    double height = std::min(to.height, std::max(desired.height, frame.height));
    if (width < 1 || height < 1) {
        width = frame.width;
        height = frame.height;
    }
    return {place(mappedX, to.x, to.x + to.width, width), place(mappedY, to.y, to.y + to.height, height), width,
            height};
}

void WindowRestorer::forgetDeadWindows() {
    std::vector<std::int32_t> pids;
    {
        std::lock_guard lock(lock_);
        for (const auto& [identity, size] : desiredSize_) pids.push_back(identity.pid);
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<std::int32_t> dead;
    for (std::int32_t pid : pids)
        if (!windows_->isRunning(pid)) dead.push_back(pid);
    std::lock_guard lock(lock_);
    std::erase_if(desiredSize_, [&dead](const auto& entry) {
        return std::find(dead.begin(), dead.end(), entry.first.pid) != dead.end();
    });
}

} // namespace quillmoor
