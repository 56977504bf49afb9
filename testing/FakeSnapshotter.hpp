#pragma once

// A screen of one-pixel vertical stripes, black and blue, so that scaling has something to average.

#include "platform/screen/DisplaySnapshotter.hpp"

namespace quillmoor::testing {

class FakeSnapshotter final : public DisplaySnapshotter {
public:
    DisplayImage capture(std::uint32_t displayID, bool showsCursor) override;
    bool isPermitted() override { return permitted; }

    int width = 1440, height = 900;
    bool permitted = true;
};

} // namespace quillmoor::testing
