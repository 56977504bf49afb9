#pragma once

// Records what is posted, in order, as the window system would receive it.

#include "platform/screen/EventPoster.hpp"

#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace quillmoor::testing {

using Posted = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

class RecordingPoster final : public EventPoster {
public:
    void post(const MouseEvent& event) override { add(event); }
    void post(const ScrollEvent& event) override { add(event); }
    /// Refused when it types `untypable` or asks for a modifier of `keyless`.
    bool post(const KeyEvent& event) override;
    std::uint64_t modifiersWithoutKeys(std::uint64_t flags) override { return flags & keyless; }
    void beginText(const std::vector<std::u32string>&, std::stop_token) override {}
    void endText() override {}
    bool isPermitted() override { return permitted; }
    void waitUntilTaken() override {}

    std::vector<Posted> all();
    std::vector<MouseEvent> mouse();

    std::mutex mutex;
    std::vector<Posted> posted;
    bool permitted = true;
    /// A character no key types here: its key events are refused.
    std::u32string untypable;
    /// Modifier flags no key carries here.
    std::uint64_t keyless = 0;

private:
    void add(Posted event);
};

} // namespace quillmoor::testing
