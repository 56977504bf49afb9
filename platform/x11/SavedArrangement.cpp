#include "platform/x11/SavedArrangement.hpp"

#include <cmath>

namespace quillmoor {

namespace {

// The first word; a layout that changes takes the next one, and older marks are then left alone.
constexpr std::uint32_t formatVersion = 0x51410001;

// Reads words front to back; every read past the end leaves the reader failed.
class WordReader {
public:
    WordReader(const std::uint32_t* words, std::size_t count) : words_(words), count_(count) {}

    std::uint32_t next() {
        if (at_ >= count_) {
            failed_ = true;
            return 0;
        }
        return words_[at_++];
    }
    std::int32_t nextSigned() { return std::int32_t(next()); }
    /// A count of items of `size` words each, refused when more are claimed than the words left could hold.
    std::size_t count(std::size_t size) {
        const std::uint32_t claimed = next();
        if (claimed > (count_ - at_) / size) failed_ = true;
        return failed_ ? 0 : claimed;
    }
    std::vector<std::uint32_t> list() {
        const std::size_t n = count(1);
        std::vector<std::uint32_t> items;
        for (std::size_t i = 0; i < n; ++i) items.push_back(next());
        return items;
    }
    bool complete() const { return !failed_ && at_ == count_; }

private:
    const std::uint32_t* words_;
    std::size_t count_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::uint32_t word(double pixels) { return std::uint32_t(std::int32_t(std::lround(pixels))); }

} // namespace

std::vector<std::uint32_t> SavedArrangement::words() const {
    std::vector<std::uint32_t> out{formatVersion, screenWidth, screenHeight, primary, std::uint32_t(crtcs.size())};
    for (const Crtc& c : crtcs) {
        out.insert(out.end(), {c.crtc, c.mode, std::uint32_t(c.x), std::uint32_t(c.y), c.rotation,
                               std::uint32_t(c.outputs.size())});
        out.insert(out.end(), c.outputs.begin(), c.outputs.end());
    }
    out.push_back(std::uint32_t(outputModes.size()));
    for (const OutputModes& o : outputModes) {
        out.insert(out.end(), {o.output, std::uint32_t(o.modes.size())});
        out.insert(out.end(), o.modes.begin(), o.modes.end());
    }
    out.push_back(std::uint32_t(windows.size()));
    for (const KeptWindow& w : windows)
        out.insert(out.end(), {w.window, word(w.frame.x), word(w.frame.y), word(w.frame.width), word(w.frame.height)});
    return out;
}

std::optional<SavedArrangement> SavedArrangement::fromWords(const std::uint32_t* words, std::size_t count) {
    WordReader in(words, count);
    if (in.next() != formatVersion) return std::nullopt;
    SavedArrangement saved;
    saved.screenWidth = in.next();
    saved.screenHeight = in.next();
    saved.primary = in.next();
    for (std::size_t i = 0, n = in.count(6); i < n; ++i) {
        Crtc c;
        c.crtc = in.next();
        c.mode = in.next();
        c.x = in.nextSigned();
        c.y = in.nextSigned();
        c.rotation = in.next();
        c.outputs = in.list();
        saved.crtcs.push_back(std::move(c));
    }
    for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
        OutputModes o;
        o.output = in.next();
        o.modes = in.list();
        saved.outputModes.push_back(std::move(o));
    }
    for (std::size_t i = 0, n = in.count(5); i < n; ++i) {
        KeptWindow w;
        w.window = in.next();
        const std::int32_t x = in.nextSigned(), y = in.nextSigned(), width = in.nextSigned(), height = in.nextSigned();
        w.frame = {double(x), double(y), double(width), double(height)};
        saved.windows.push_back(w);
    }
    if (!in.complete()) return std::nullopt;
    return saved;
}

} // namespace quillmoor
