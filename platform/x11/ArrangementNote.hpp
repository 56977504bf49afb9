#pragma once

#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/SavedArrangement.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

/// One arrangement noted on the X server: the desktop as the arrangement found it, the process that made the
/// arrangement, where the note stands among the others, and who is putting the desktop back, if anyone. Notes
/// of older versions held the desktop alone, their maker named by the note's name.
struct ArrangementNote {
    ProcessIdentity owner;
    /// Larger for a later note: notes are undone from the largest down. 0 in older versions' notes.
    std::uint32_t sequence = 0;
    /// The process putting the desktop back; pid 0 while nobody is.
    ProcessIdentity repairer;
    SavedArrangement desktop;

    /// 32-bit words, for a CARDINAL property.
    std::vector<std::uint32_t> words() const;
    /// None when the words are not a note (another writer's, cut short, or of another version). `namedOwner`:
    /// the process the note's name names, the owner of an older version's note.
    static std::optional<ArrangementNote> fromWords(const std::uint32_t* words, std::size_t count,
                                                    const ProcessIdentity& namedOwner);

    bool operator==(const ArrangementNote&) const = default;
};

} // namespace quillmoor
