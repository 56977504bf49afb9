#pragma once

#include "core/display/WindowCarrier.hpp"
#include "core/display/WindowSnapshot.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor {

class DisplayList;
class WindowRestorer;

/// Carries windows for the display helper session through a window restorer: keeps the last snapshot until
/// the next one, and moves its windows by the restorer's plan. This process's windows are carried with the
/// others: they stand on the display where they are, and the window manager pushes them as it pushes the others
/// when that display goes.
class RestorerWindowCarrier final : public WindowCarrier {
public:
    RestorerWindowCarrier(std::shared_ptr<WindowRestorer> restorer, std::shared_ptr<DisplayList> displays);

    std::optional<DisplayRect> displayBounds(std::uint32_t displayID) override;
    std::size_t snapshot(const DisplayRect& bounds) override;
    std::size_t restore(const DisplayRect& from, const DisplayRect& to) override;

private:
    std::shared_ptr<WindowRestorer> restorer_;
    std::shared_ptr<DisplayList> displays_;
    std::mutex lock_;
    std::vector<WindowSnapshot> last_;
};

} // namespace quillmoor
