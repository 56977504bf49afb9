#pragma once

#include "platform/screen/ArrangementMark.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// The desktop as an arrangement found it, in RandR's terms, and the words it is kept in on the X server.
struct SavedArrangement {
    /// One CRTC that showed something.
    struct Crtc {
        std::uint32_t crtc = 0;
        std::uint32_t mode = 0;
        std::int32_t x = 0, y = 0;
        std::uint32_t rotation = 0;
        std::vector<std::uint32_t> outputs;
        bool operator==(const Crtc&) const = default;
    };
    /// The modes one shown output offered, so that modes lent to it later can be taken off again.
    struct OutputModes {
        std::uint32_t output = 0;
        std::vector<std::uint32_t> modes;
        bool operator==(const OutputModes&) const = default;
    };

    std::uint32_t screenWidth = 0, screenHeight = 0;
    /// None (0) when no output was primary.
    std::uint32_t primary = 0;
    std::vector<Crtc> crtcs;
    std::vector<OutputModes> outputModes;
    /// Frames in whole pixels.
    std::vector<KeptWindow> windows;

    /// 32-bit words, for a CARDINAL property.
    std::vector<std::uint32_t> words() const;
    /// None when the words are not such an arrangement (another writer's, cut short, or of another version).
    static std::optional<SavedArrangement> fromWords(const std::uint32_t* words, std::size_t count);

    bool operator==(const SavedArrangement&) const = default;
};

} // namespace quillmoor
