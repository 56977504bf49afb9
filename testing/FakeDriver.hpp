#pragma once

// A virtual-display driver that answers attempts from a script and records what it was asked and what it
// removed: the outcomes a window system gives (a refusal, a smaller mode, another density) on demand.

#include "platform/screen/VirtualDisplayDriver.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor::testing {

class FakeDriver final : public VirtualDisplayDriver {
public:
    /// What one attempt gives: no display, or one whose bounds and mode say what was granted (a width of 0: the
    /// mode asked for, one pixel per point).
    struct Outcome {
        bool made = true;
        double width = 0, height = 0;
        std::int64_t pixelWidth = 0, pointWidth = 0;
    };
    /// Shared with the displays made, which report their removal here even after the driver is gone.
    struct Log {
        std::mutex mutex;
        std::vector<VirtualDisplaySpec> specs;
        std::vector<std::uint32_t> invalidated;
    };

    bool supported() override { return isSupported; }
    bool grantsHiDPI() override { return hiDPI; }
    /// Display ids count the attempts from 1. An attempt past the script's end makes nothing.
    std::unique_ptr<VirtualDisplayHandle> make(const VirtualDisplaySpec& spec) override;

    bool isSupported = true;
    bool hiDPI = true;
    std::vector<Outcome> script;
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

} // namespace quillmoor::testing
