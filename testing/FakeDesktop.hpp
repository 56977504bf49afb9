#pragma once

// A whole desktop in memory: each part is a fake a test configures through the public members before or while
// the code under test uses it. By default one 1920×1080 display (id 1) and nothing else: no windows, no apps,
// no virtual displays made.

#include "platform/screen/Desktop.hpp"
#include "testing/FakeCursor.hpp"
#include "testing/FakeDisplays.hpp"
#include "testing/FakeDriver.hpp"
#include "testing/FakePower.hpp"
#include "testing/FakeScreens.hpp"
#include "testing/FakeSnapshotter.hpp"
#include "testing/FakeWindows.hpp"
#include "testing/FakeWorkspace.hpp"
#include "testing/RecordingPoster.hpp"

#include <memory>

namespace quillmoor::testing {

class FakeDesktop final : public Desktop {
public:
    FakeDesktop();

    std::shared_ptr<DisplayList> displayList() const override { return displays; }
    std::shared_ptr<ScreenSource> screenSource() const override { return screens; }
    std::shared_ptr<CursorSource> cursorSource() const override { return cursor; }
    std::shared_ptr<EventPoster> eventPoster() const override { return poster; }
    std::shared_ptr<PowerManager> powerManager() const override { return power; }
    std::shared_ptr<DisplayConfigurator> displayConfigurator() const override { return displays; }
    std::shared_ptr<WindowAccess> windowAccess() const override { return windows; }
    std::shared_ptr<VirtualDisplayDriver> virtualDisplayDriver() const override { return driver; }
    std::shared_ptr<DisplaySnapshotter> snapshotter() const override { return snapshots; }
    std::shared_ptr<AppWorkspace> appWorkspace() const override { return workspace; }
    /// Nothing outlives a test's process: the desktop in memory keeps no note of itself.
    std::shared_ptr<ArrangementMark> makeArrangementMark() const override { return nullptr; }

    /// The display list and its arrangement are one: a completed transaction changes what the list reads.
    const std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    const std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    const std::shared_ptr<FakeCursor> cursor = std::make_shared<FakeCursor>();
    const std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    const std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    const std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    const std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    const std::shared_ptr<FakeSnapshotter> snapshots = std::make_shared<FakeSnapshotter>();
    const std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
};

} // namespace quillmoor::testing
