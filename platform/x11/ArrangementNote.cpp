#include "platform/x11/ArrangementNote.hpp"

namespace quillmoor {

namespace {

// The first word of a note; an older version's note begins with the desktop's own words instead.
constexpr std::uint32_t noteFormat = 0x514E0001;
// The format word, the owner, the sequence and the repairer.
constexpr std::size_t headerWords = 8;

void appendProcess(std::vector<std::uint32_t>& words, const ProcessIdentity& process) {
    words.insert(words.end(), {std::uint32_t(process.pid), std::uint32_t(process.startTime),
                               std::uint32_t(process.startTime >> 32)});
}

ProcessIdentity processAt(const std::uint32_t* words) {
    return {pid_t(words[0]), words[1] | (std::uint64_t(words[2]) << 32)};
}

} // namespace

std::vector<std::uint32_t> ArrangementNote::words() const {
    std::vector<std::uint32_t> out{noteFormat};
    appendProcess(out, owner);
    out.push_back(sequence);
    appendProcess(out, repairer);
    const std::vector<std::uint32_t> saved = desktop.words();
    out.insert(out.end(), saved.begin(), saved.end());
    return out;
}

std::optional<ArrangementNote> ArrangementNote::fromWords(const std::uint32_t* words, std::size_t count,
                                                          const ProcessIdentity& namedOwner) {
    if (count == 0) return std::nullopt;
    if (words[0] != noteFormat) {
        const std::optional<SavedArrangement> older = SavedArrangement::fromWords(words, count);
        if (!older) return std::nullopt;
        return ArrangementNote{namedOwner, 0, {}, *older};
    }
    if (count < headerWords) return std::nullopt;
    const std::optional<SavedArrangement> desktop =
        SavedArrangement::fromWords(words + headerWords, count - headerWords);
    if (!desktop) return std::nullopt;
    return ArrangementNote{processAt(words + 1), words[4], processAt(words + 5), *desktop};
}

} // namespace quillmoor
