#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::bench {

/// The settings libx264 writes into the first frame of its stream (an SEI text "x264 - core … - options:
/// cabac=1 ref=1 …"): what each side of a comparison really encoded with, whatever its command line said.
class X264Options {
public:
    /// The options found in encoded bytes; none when they hold no such text.
    static std::optional<X264Options> find(const std::uint8_t* data, std::size_t size);

    const std::string& text() const { return text_; }
    /// "name: ours / theirs" for each option that differs or that only one side has.
    std::vector<std::string> differencesFrom(const X264Options& other) const;

private:
    explicit X264Options(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace quillmoor::bench
